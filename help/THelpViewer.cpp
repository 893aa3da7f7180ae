#include "THelpViewer.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTextBrowser>
#include <QVBoxLayout>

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

int THelpViewer::PageCount() { return int(sizeof(kPages) / sizeof(kPages[0])); }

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
    connect(contents_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row != current_)
            ShowPage(row);
    });
    // Links between pages keep the contents list and the buttons in step.
    connect(browser_, &QTextBrowser::sourceChanged, this, &THelpViewer::SourceChanged);

    ShowPage(0);
}

void THelpViewer::ShowPage(int index)
{
    if (index < 0 || index >= PageCount())
        return;
    current_ = index;
    browser_->setSource(QUrl(QString("qrc:/help/pages/") + kPages[index].file));
    contents_->setCurrentRow(index);
    previous_->setEnabled(index > 0);
    next_->setEnabled(index < PageCount() - 1);
}

void THelpViewer::SourceChanged(const QUrl &url)
{
    const QString name = url.fileName();
    for (int i = 0; i < PageCount(); ++i)
        if (name == kPages[i].file && i != current_) {
            current_ = i;
            contents_->setCurrentRow(i);
            previous_->setEnabled(i > 0);
            next_->setEnabled(i < PageCount() - 1);
        }
}

void THelpViewer::Previous() { ShowPage(current_ - 1); }
void THelpViewer::Next() { ShowPage(current_ + 1); }
