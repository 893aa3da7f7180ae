/*
 * Runs the help window: a contents list, a text browser and Previous/Next buttons, all driven by
 * the ordered kPages table. current_, an index into that table, is the state they share. Contents
 * clicks, the buttons and the constructor go through ShowPage, which sets the browser's source.
 * Links followed inside the browser arrive through sourceChanged at SourceChanged, which brings
 * current_, the list and the buttons back in line. FitPictures runs on every page load and browser
 * resize, keeping each image's wanted width and aspect as custom format properties so later passes
 * can rescale without rereading the file.
 */
#include "THelpViewer.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

const THelpViewer::Page THelpViewer::kPages[] = {
    {"Introduction", "introduction.html"},
    {"Walkthrough", "walkthrough.html"},
    {"Blank Check", "blank-check.html"},
    {"Erase", "erase.html"},
    {"Program Flash", "program.html"},
    {"Verify Flash", "verify.html"},
    {"Checksum", "checksum.html"},
    {"Fill", "fill.html"},
    {"Upload Flash", "upload.html"},
    {"Target Memory", "target-memory.html"},
    {"Flash ID", "flash-id.html"},
    {"Protect", "protect.html"},
    {"Error explanations", "errors.html"},
    {"Glossary", "glossary.html"},
};

// The count comes from sizeof, which needs the full array definition, and that is visible only in
// this file.
int THelpViewer::PageCount() { return int(sizeof(kPages) / sizeof(kPages[0])); }

// Compares the bare file name exactly and case-sensitively; a path or other case gives -1.
int THelpViewer::PageOf(const QString &file)
{
    for (int i = 0; i < PageCount(); ++i)
        if (file == kPages[i].file)
            return i;
    return -1;
}

// Qt::Window makes the viewer a top-level window even when it has a parent.
THelpViewer::THelpViewer(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName("HelpViewer");
    setWindowTitle("Romwrite Help");
    resize(820, 600);
    // Escape closes the viewer, as in other help windows.
    auto *close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    close->setObjectName("HelpClose");
    connect(close, &QShortcut::activated, this, &QWidget::close);

    contents_ = new QListWidget;
    contents_->setObjectName("HelpContents");
    for (int i = 0; i < PageCount(); ++i)
        contents_->addItem(kPages[i].title);
    contents_->setMaximumWidth(200);

    browser_ = new QTextBrowser;
    browser_->setObjectName("HelpBrowser");
    // Relative links and image names are resolved inside the resource directory of the pages.
    browser_->setSearchPaths({":/help/pages"});
    browser_->setOpenExternalLinks(false);

    previous_ = new QPushButton("< Previous");
    previous_->setObjectName("HelpPrevious");
    next_ = new QPushButton("Next >");
    next_->setObjectName("HelpNext");

    auto *splitter = new QSplitter;
    splitter->addWidget(contents_);
    splitter->addWidget(browser_);
    splitter->setStretchFactor(1, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(previous_);
    buttons->addWidget(next_);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(splitter);
    layout->addLayout(buttons);

    connect(previous_, &QPushButton::clicked, this, &THelpViewer::Previous);
    connect(next_, &QPushButton::clicked, this, &THelpViewer::Next);
    // setCurrentRow in ShowPage and SourceChanged fires this signal again. Because current_ is
    // already set by then, the row != current_ test stops a second load.
    connect(contents_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row != current_)
            ShowPage(row);
    });
    // Links between pages keep the contents list and the buttons in step.
    connect(browser_, &QTextBrowser::sourceChanged, this, &THelpViewer::SourceChanged);
    // Resizes of the browser reach eventFilter, which refits the pictures to the new width.
    browser_->installEventFilter(this);

    // current_ starts at -1, so the first page always loads and sets up the buttons.
    ShowPage(0);
}

void THelpViewer::ShowPage(int index)
{
    // Out-of-range indexes are ignored. Previous on page 0 calls ShowPage(-1), which does nothing.
    if (index < 0 || index >= PageCount())
        return;
    // current_ must be set before setCurrentRow; see the row-change handler in the constructor.
    current_ = index;
    // setSource emits sourceChanged. SourceChanged then fits the pictures, and its loop finds i ==
    // current_ and changes nothing else.
    browser_->setSource(QUrl(QString("qrc:/help/pages/") + kPages[index].file));
    contents_->setCurrentRow(index);
    previous_->setEnabled(index > 0);
    next_->setEnabled(index < PageCount() - 1);
}

void THelpViewer::SourceChanged(const QUrl &url)
{
    FitPictures();
    const QString name = url.fileName();
    // A page not in kPages, or an anchor within the same page, leaves current_ and the controls as
    // they were.
    for (int i = 0; i < PageCount(); ++i)
        if (name == kPages[i].file && i != current_) {
            current_ = i;
            contents_->setCurrentRow(i);
            previous_->setEnabled(i > 0);
            next_->setEnabled(i < PageCount() - 1);
        }
}

bool THelpViewer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == browser_ && event->type() == QEvent::Resize)
        FitPictures();
    // Passes the event on, so the browser still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

namespace {
// The width a picture asks for: set by the page (width="..."), else its own.
constexpr int kWantedWidth = QTextFormat::UserProperty + 1;
constexpr int kAspect = QTextFormat::UserProperty + 2;  // height / width of the picture
} // namespace

void THelpViewer::FitPictures()
{
    QTextDocument *doc = browser_->document();
    // Room beside the margins and a vertical scroll bar, whether or not one is shown,
    // so that a picture's size does not depend on the scroll bar it causes.
    const int scrollBar = browser_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, browser_);
    // Example: width 600, frame 1, scroll bar 16 and margin 4 give 600 - 2 - 16 - 8 - 2 = 572.
    const qreal room = browser_->width() - 2 * browser_->frameWidth() - scrollBar - 2 * doc->documentMargin() - 2;
    // This can happen before the window is laid out; pictures are left as they are until a later
    // resize.
    if (room <= 0)
        return;
    struct Picture {
        int position, length;
        QTextImageFormat format;
    };
    // Changes are applied after the scan, so rewriting formats does not alter the fragments the
    // loop is still walking.
    std::vector<Picture> resized;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isImageFormat())
                continue;
            QTextImageFormat format = fragment.charFormat().toImageFormat();
            // Only done the first time an image is seen. The properties are kept because each such
            // image is always pushed below.
            if (!format.hasProperty(kWantedWidth)) {
                const QUrl url = browser_->source().resolved(QUrl(format.name()));
                // A qrc URL maps to the ":/..." resource path that QImageReader reads; anything
                // else is read as a local file.
                const QSize natural = QImageReader(url.scheme() == "qrc" ? ":" + url.path() : url.toLocalFile()).size();
                // An image whose size cannot be read keeps the page's own format.
                if (natural.isEmpty())
                    continue;
                // The page's width attribute wins, while the aspect always comes from the file. An
                // 800x400 picture in 572 of room becomes 572x286; with 900 of room it stays
                // 800x400 and is never enlarged.
                format.setProperty(kWantedWidth, format.width() > 0 ? format.width() : qreal(natural.width()));
                format.setProperty(kAspect, qreal(natural.height()) / natural.width());
            }
            const qreal width = std::min(format.doubleProperty(kWantedWidth), room);
            const qreal height = width * format.doubleProperty(kAspect);
            // Skips images already at the target size, so a resize only edits the pictures that
            // change.
            if (fragment.charFormat().hasProperty(kWantedWidth) && format.width() == width && format.height() == height)
                continue;
            format.setWidth(width);
            format.setHeight(height);
            resized.push_back({fragment.position(), fragment.length(), format});
        }
    QTextCursor cursor(doc);
    for (const Picture &p : resized) {
        // Selects the picture's character range and replaces its format with the scaled one.
        cursor.setPosition(p.position);
        cursor.setPosition(p.position + p.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(p.format);
    }
}

void THelpViewer::Previous() { ShowPage(current_ - 1); }
void THelpViewer::Next() { ShowPage(current_ + 1); }
