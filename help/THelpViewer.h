#pragma once
#include <QWidget>

class QListWidget;
class QPushButton;
class QTextBrowser;

// The help window: a contents list of the help pages (introduction, walkthrough,
// error explanations, glossary), the page itself with its pictures, and
// Previous / Next buttons that step through the pages in that order.
class THelpViewer : public QWidget {
    Q_OBJECT
public:
    explicit THelpViewer(QWidget *parent = nullptr);

    struct Page {
        const char *title;
        const char *file;
    };
    static const Page kPages[];
    static int PageCount();
    // Index of the page in `file` ("program.html"), -1 when there is none.
    static int PageOf(const QString &file);

    int CurrentPage() const { return current_; }
    void ShowPage(int index);
    QTextBrowser *Browser() const { return browser_; }

public slots:
    void Previous();
    void Next();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void SourceChanged(const QUrl &url);
    // Scales the page's pictures down to the browser's width (never up past the
    // size the page asks for), keeping their aspect.
    void FitPictures();

    QListWidget *contents_;
    QTextBrowser *browser_;
    QPushButton *previous_;
    QPushButton *next_;
    int current_ = -1;
};
