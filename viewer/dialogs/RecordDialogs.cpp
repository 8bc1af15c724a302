// Windows over the current record: the form view, the memo window and the picture window.
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QStringDecoder>
#include <QTabWidget>
#include <QVBoxLayout>
#include <sstream>

#include "CodePage.h"
#include "DataAware.h"
#include "DbfGrid.h"
#include "DialogTexts.h"
#include "DialogUtil.h"
#include "LumbraDialogs.h"
#include "MainWindow.h"
#include "UiSeam.h"

using namespace lumdlg;

namespace {
constexpr const char* kWebSiteUrl = "https://lumbra.example.org/";
constexpr QRgb kFormGrey = 0xD7D7D7;
}  // namespace

// ------------------------------------------------------------------------------------------
// Form View

TfrmRecordView::TfrmRecordView(TForm1* window) : QDialog(window), window_(window) {
  setObjectName("frmRecordView");
  setWindowTitle("Form View");
  // The form is non-modal, so the grid and the main window stay usable while it is open.
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  auto* tabs = new QTabWidget(this);
  auto* all = new QWidget(tabs);
  auto* all_layout = new QVBoxLayout(all);
  all_layout->setContentsMargins(2, 2, 2, 2);
  auto* bar = new QToolBar(all);
  bar->setObjectName("formNavigator");
  bar->setIconSize(QSize(16, 16));
  // The navigator reuses the main window's own actions by name, so these buttons act on the same
  // table as the grid; any name for which Action returns null is skipped.
  for (const char* name : {"actFirst", "actPrior", "actNext", "actLast", "actInsert", "actDelete", "actSave", "actCancel"})
    if (QAction* a = window_->Action(name)) bar->addAction(a);
  bar->addSeparator();
  // Print snapshots the whole dialog, not only the field page; see PrintImage.
  QAction* print = bar->addAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView), "Print", this,
                                  &TfrmRecordView::PrintImage);
  print->setObjectName("actPrintForm");
  QAction* close = bar->addAction(style()->standardIcon(QStyle::SP_DialogCloseButton), "Close", this, &QDialog::close);
  close->setObjectName("actCloseForm");
  all_layout->addWidget(bar);
  scroll = new QScrollArea(all);
  scroll->setObjectName("formScroll");
  // The page is created without a parent; setWidget below gives it to the scroll area, which then
  // owns it.
  page = new QWidget;
  page->setObjectName("formPage");
  page->setAutoFillBackground(true);
  QPalette grey = page->palette();
  grey.setColor(QPalette::Window, QColor(kFormGrey));
  page->setPalette(grey);
  scroll->setWidget(page);
  // The page is not resized with the viewport; it keeps the size Build gives it, so scroll bars
  // appear once the rows outgrow the visible area.
  scroll->setWidgetResizable(false);
  scroll->setBackgroundRole(QPalette::Window);
  scroll->setPalette(grey);
  all_layout->addWidget(scroll, 1);
  tabs->addTab(all, "All Fields");
  layout->addWidget(tabs, 1);
  auto* link = new QLabel(QString("<a href=\"%1\">%1</a>").arg(kWebSiteUrl), this);
  link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  link->setCursor(Qt::PointingHandCursor);
  // The link has no external opening of its own; activation goes through the Ui() seam.
  connect(link, &QLabel::linkActivated, this, [](const QString& u) { Ui().OpenUrl(u); });
  layout->addWidget(link);
  resize(720, 520);
}

// Rows are deleted while page and scroll still exist, since RemoveRows resizes the page against
// the scroll viewport.
TfrmRecordView::~TfrmRecordView() { RemoveRows(); }

// Deletes every caption and editor that Build made and shrinks the page back to the viewport, so
// no old scroll range remains; with both lists already empty, only the resize happens.
void TfrmRecordView::RemoveRows() {
  for (QLabel* c : captions) delete c;
  for (QWidget* e : editors) delete e;
  captions.clear();
  editors.clear();
  page->resize(scroll->viewport()->size());
}

// Lays out one caption and one editor per grid column, in the grid's visual order and with the
// grid's column widths; with no active table it leaves the page empty and does not show the
// dialog.
void TfrmRecordView::Build() {
  RemoveRows();
  TDbfTable& dbf = window_->Dbf1();
  if (!dbf.Active()) return;
  const QHeaderView* h = window_->Grid()->View()->horizontalHeader();
  std::vector<TFormColumn> columns;
  std::vector<QString> titles;
  // v is the visual position; logicalIndex maps it to the model column, and any column outside the
  // table's fields (including -1) is skipped.
  for (int v = 0; v < h->count(); ++v) {
    const int logical = h->logicalIndex(v);
    if (logical < 0 || logical >= dbf.FieldCount()) continue;
    TFormColumn c;
    // A hidden section reports size 0, so it gets the header's default size; hidden columns still
    // get a row on the form.
    c.width = h->isSectionHidden(logical) ? h->defaultSectionSize() : h->sectionSize(logical);
    c.blob = dbf.Fields(logical).IsBlob();
    columns.push_back(c);
    // titles[k] is read for rows[k] below, so titles and columns are filled in step.
    titles.push_back(window_->Grid()->Model()->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString());
  }
  // Caption rectangle, editor rectangle and blob flag of each row come from the column widths and
  // the dialog's present width.
  const std::vector<TFormRow> rows = FormViewGeometry(columns, width());
  const QFont font = window_->CompanionFont();
  int right = 0, bottom = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    auto* caption = new QLabel(titles[k], page);
    caption->setGeometry(rows[k].caption);
    caption->setFrameShape(QFrame::NoFrame);
    caption->setAutoFillBackground(true);
    captions.push_back(caption);
    QWidget* editor;
    // Blob fields get a multi-line memo with a permanent vertical scroll bar; every other field
    // gets a frameless single-line edit.
    if (rows[k].blob) {
      auto* memo = new TDbMemo(&dbf, titles[k], page);
      memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      editor = memo;
    } else {
      auto* line = new TDbLineEdit(&dbf, titles[k], page);
      line->setFrame(false);
      line->setTextMargins(2, 0, 2, 0);
      editor = line;
    }
    editor->setFont(font);
    editor->setGeometry(rows[k].editor);
    // Object names come from the column titles, so two columns with the same title give two
    // editors with the same name.
    editor->setObjectName("edit_" + titles[k]);
    editors.push_back(editor);
    // Only the editors' far edges are tracked; they set the page's extent.
    right = std::max(right, rows[k].editor.right());
    bottom = std::max(bottom, rows[k].editor.bottom());
  }
  // The page gets a 20 px margin past the last editor but is never smaller than the viewport, so
  // the grey fills the visible area; e.g. bottom 300 with a viewport 400 high gives a page 400
  // high.
  page->resize(std::max(right + 20, scroll->viewport()->width()), std::max(bottom + 20, scroll->viewport()->height()));
  // Widgets added to a parent that is already visible stay hidden until shown explicitly.
  for (QWidget* w : editors) w->show();
  for (QLabel* c : captions) c->show();
  show();
  page->update();
  scroll->update();
}

// Prints a snapshot of the dialog scaled to fit the printer's viewport with its aspect ratio kept,
// at the top-left; e.g. a 720 x 520 grab on a 4800 x 6000 area is drawn 4800 x 3466. Cancelling
// the print dialog prints nothing.
void TfrmRecordView::PrintImage() {
  QPrinter printer;
  QPrintDialog dialog(&printer, this);
  if (dialog.exec() != QDialog::Accepted) return;
  const QPixmap image = grab();
  QPainter painter(&printer);
  const QRect area = painter.viewport();
  const QSize size = image.size().scaled(area.size(), Qt::KeepAspectRatio);
  painter.drawPixmap(QRect(area.topLeft(), size), image);
}

// Closing deletes the rows; the next Build creates them again for the current columns.
void TfrmRecordView::closeEvent(QCloseEvent* e) {
  RemoveRows();
  QDialog::closeEvent(e);
}

// accept and reject, including Escape, end here and hide the dialog without a close event, so the
// rows are removed on this path too.
void TfrmRecordView::done(int r) {
  RemoveRows();
  QDialog::done(r);
}

// ------------------------------------------------------------------------------------------
// Memo field

TfrmMemo::TfrmMemo(TForm1* window) : QDialog(window, Qt::Window | Qt::WindowStaysOnTopHint), window_(window) {
  // The window flag with stays-on-top keeps the non-modal memo above the main window.
  setObjectName("frmMemo");
  setWindowTitle("Memo field");
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  // A single editor is bound to the table with no field yet; Bind sets the field each time the
  // window is used.
  editor = new TDbMemo(&window_->Dbf1(), QString(), this);
  editor->setObjectName("memoEditor");
  editor->setLineWrapMode(QPlainTextEdit::NoWrap);
  editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The right-click menu holds exactly the actions added below, in place of the editor's default
  // menu.
  editor->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* import = new QAction("Import Text", editor);
  auto* save = new QAction("Save Text to File", editor);
  auto* separator = new QAction(editor);
  separator->setSeparator(true);
  auto* clear = new QAction("Clear All", editor);
  editor->addActions({import, save, separator, clear});
  connect(import, &QAction::triggered, this, &TfrmMemo::ImportText);
  connect(save, &QAction::triggered, this, &TfrmMemo::SaveText);
  connect(clear, &QAction::triggered, this, &TfrmMemo::ClearAll);
  layout->addWidget(editor);
  // The note stays hidden until Bind finds a reason why the text cannot be changed.
  note_ = new QLabel(this);
  note_->setObjectName("memoNote");
  note_->setWordWrap(true);
  note_->setVisible(false);
  layout->addWidget(note_);
  resize(520, 380);
}

// The editor is detached from the table while it still exists; Qt deletes it afterwards as a child
// of the dialog.
TfrmMemo::~TfrmMemo() { editor->Detach(); }

// Font, field and note are all set again on each call, so a note from an earlier field or table
// does not linger.
void TfrmMemo::Bind(const QString& field) {
  editor->setFont(window_->CompanionFont());
  editor->SetField(field);
  // Why the text cannot be changed, when the reason is the table's and not the user's choice.
  QString why;
  // With no active table there is no file, and neither read-only reason applies.
  const TDbfFile* file = window_->Dbf1().Active() ? window_->Dbf1().DbfFile() : nullptr;
  // A missing memo file is recognised by its TNullMemoFile type and takes precedence over the
  // table being read-only.
  if (file && dynamic_cast<const TNullMemoFile*>(file->MemoFile()))
    why = "Read-only: the memo file " + QFileInfo(Q(file->MemoFile()->FileName())).fileName() +
          " is missing, so no memo can be stored.";
  else if (window_->Dbf1().Active() && !window_->Dbf1().CanModify())
    why = "Read-only: the table is open read-only.";
  note_->setText(why);
  note_->setVisible(!why.isEmpty());
}

// Replaces the whole editor text with the chosen file's contents; cancelling the file dialog
// changes nothing.
void TfrmMemo::ImportText() {
  const QString path = Ui().OpenFileName(this, "Text Files|*.txt");
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    Ui().ShowError(this, "Cannot open file \"" + path + "\": " + file.errorString());
    return;
  }
  const QByteArray bytes = file.readAll();
  // Text from this desktop is UTF-8; older files are in the ANSI code page.
  QStringDecoder utf8(QStringDecoder::Utf8);
  // The decoder records whether any byte sequence was invalid UTF-8; an empty file decodes to
  // empty text with no error.
  QString text = utf8(bytes);
  // On any decoding error the whole file is converted again through the ANSI code page instead, so
  // the two decodings are never mixed.
  if (utf8.hasError()) text = Q(codepage::Ansi().ToUtf8(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
  editor->setPlainText(text);
}

// Writes the editor text as UTF-8, replacing any existing file; a write that returns -1 is
// reported.
void TfrmMemo::SaveText() {
  const QString path = Ui().SaveFileName(this, "Text Files|*.txt");
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(editor->toPlainText().toUtf8()) < 0) {
    Ui().ShowError(this, "Cannot write file \"" + path + "\": " + file.errorString());
  }
}

void TfrmMemo::ClearAll() { editor->clear(); }

// ------------------------------------------------------------------------------------------
// Picture Field

TfrmPicture::TfrmPicture(TForm1* window) : QDialog(window), window_(window) {
  // Non-modal, so the grid can stay open beside the picture.
  setObjectName("frmPicture");
  setWindowTitle("Picture Field");
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  picture = new QLabel(this);
  picture->setObjectName("picture");
  picture->setAlignment(Qt::AlignCenter);
  picture->setMinimumSize(320, 240);
  layout->addWidget(picture, 1);
  info = new QLabel(this);
  layout->addWidget(info);
  auto* save = new QPushButton("Save Picture", this);
  auto* close = new QPushButton("Close", this);
  connect(save, &QPushButton::clicked, this, &TfrmPicture::SavePicture);
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(save);
  row->addWidget(close);
  layout->addLayout(row);
}

// Reads the current record's blob from the field selected in the grid and decodes it as an image.
// It returns false when there is no such field or no picture can be decoded; in the second case
// bytes_ keeps the raw data, so Save Picture can still write it.
bool TfrmPicture::Load() {
  TDbfTable& dbf = window_->Dbf1();
  const int f = window_->Grid()->SelectedField();
  // Cleared first, so a failed load never shows the previous picture or saves its bytes.
  picture->clear();
  bytes_.clear();
  if (!dbf.Active() || f < 0 || !dbf.Fields(f).IsBlob() || dbf.IsEmpty()) {
    info->setText({});
    Ui().ShowError(this, "Select a binary, general or memo field of a record first.");
    return false;
  }
  std::ostringstream out;
  // The field writes its blob into a string stream, and the bytes are then copied into bytes_.
  dbf.Fields(f).SaveToStream(out);
  const std::string data = out.str();
  bytes_ = QByteArray(data.data(), static_cast<qsizetype>(data.size()));
  QImage image;
  // loadFromData detects the image format from the data itself.
  if (!image.loadFromData(bytes_)) {
    info->setText(Q(dbf.Fields(f).FieldName()) + ": " + QString::number(bytes_.size()) + " bytes, no picture");
    return false;
  }
  // The info line gives the image's own size, not the size it is displayed at.
  info->setText(Q(dbf.Fields(f).FieldName()) + QString(": %1 x %2").arg(image.width()).arg(image.height()));
  QPixmap pixmap = QPixmap::fromImage(image);
  // Only large images are scaled down to fit 800 x 600; e.g. 1600 x 900 becomes 800 x 450. Smaller
  // images are never enlarged.
  if (pixmap.width() > 800 || pixmap.height() > 600) pixmap = pixmap.scaled(800, 600, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  picture->setPixmap(pixmap);
  return true;
}

void TfrmPicture::SavePicture() {
  // Writes the stored bytes unchanged, not re-encoded; anything short of a full write is reported.
  if (bytes_.isEmpty()) return;
  const QString path = Ui().SaveFileName(this, "All Files|*");
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes_) != bytes_.size())
    Ui().ShowError(this, "Cannot write file \"" + path + "\": " + file.errorString());
}
