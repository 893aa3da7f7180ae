// A window to drag one file from, as a file manager offers it: a press and a
// move start a drag carrying the file's URL (text/uri-list); what the target
// did with it is printed when the drag ends ("dropped: copy" or "dropped:
// ignored"). The program stays a few seconds longer, as a file manager stays:
// the target fetches the dropped data from it after the drop. The window
// harness moves the pointer with real X events, so the drop reaches Romwrite
// through the X drag protocol.
//
//   romwrite-drag-source FILE
#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

class DragSource : public QLabel {
public:
    explicit DragSource(const QString &file) : QLabel(file), file_(file)
    {
        setWindowTitle("Drag source");
        setAlignment(Qt::AlignCenter);
        setMargin(24);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override { pressedAt_ = event->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (dragged_ || !(event->buttons() & Qt::LeftButton) ||
            (event->position().toPoint() - pressedAt_).manhattanLength() < QApplication::startDragDistance())
            return;
        dragged_ = true;
        auto *drag = new QDrag(this);
        auto *mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(file_)});
        drag->setMimeData(mime);
        const Qt::DropAction done = drag->exec(Qt::CopyAction);
        std::printf("dropped: %s\n", done == Qt::CopyAction ? "copy" : "ignored");
        std::fflush(stdout);
        QTimer::singleShot(5000, qApp, &QApplication::quit);
    }

private:
    QString file_;
    QPoint pressedAt_;
    bool dragged_ = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: romwrite-drag-source FILE\n");
        return 2;
    }
    DragSource source(QString::fromLocal8Bit(argv[1]));
    source.show();
    return app.exec();
}
