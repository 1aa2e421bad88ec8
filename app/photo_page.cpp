#include "app/photo_page.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>
#include <algorithm>

#include "app/icons.h"
#include "app/msgbox.h"
#include "app/object_table.h"
#include "app/photo_description_dialog.h"
#include "app/photo_image.h"
#include "app/photo_image_jpeg.h"
#include "app/photo_image_viewer.h"
#include "app/photo_image_worker.h"
#include "app/qtext.h"
#include "app/string_grid.h"
#include "app/wincolor.h"
#include "foundation/json.h"
#include "platform/files.h"
#include "platform/regional.h"

namespace {

// Each control carries its name as its object name.
template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

QLineEdit* CardField(const char* name, QGridLayout* grid, int row, int col, const QString& caption,
                     QWidget* parent) {
  auto* label = new QLabel(caption, parent);
  auto* edit = Named(new QLineEdit(parent), name);
  edit->setReadOnly(true);
  grid->addWidget(label, row, col * 2);
  grid->addWidget(edit, row, col * 2 + 1);
  return edit;
}

// Red only while it can be pressed: a disabled button keeps the style's grey.
void PaintRed(QPushButton* b) {
  QPalette p = b->palette();
  p.setColor(QPalette::Active, QPalette::ButtonText, WinColor(wincolor::kRed));
  p.setColor(QPalette::Inactive, QPalette::ButtonText, WinColor(wincolor::kRed));
  b->setPalette(p);
}

// The "putfilebase64" message. Base64 text needs only its slashes escaped, so
// a few megabytes of it go in by the run rather than a character at a time.
std::string PutFileText(const std::string& nameinserv, const std::string& base64) {
  const std::string head =
      "{\"$c$\":\"putfilebase64\",\"nameinserv\":\"" + JSONString(nameinserv) + "\",\"data\":\"";
  std::string text;
  text.reserve(head.size() + base64.size() + base64.size() / 32 + 8);
  text += head;
  size_t from = 0;
  for (size_t slash; (slash = base64.find('/', from)) != std::string::npos; from = slash + 1) {
    text.append(base64, from, slash - from);
    text += "\\/";
  }
  text.append(base64, from, std::string::npos);
  text += "\"}";
  return text;
}

// The halvings of a picture down to a screenful, for the viewer's smaller scales.
std::vector<QImage> Halvings(QImage full) {
  std::vector<QImage> levels;
  levels.push_back(std::move(full));
  while (levels.size() < 6 && levels.back().width() > 512 && levels.back().height() > 512) {
    const QImage& last = levels.back();
    levels.push_back(last.scaled(last.width() / 2, last.height() / 2, Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation));
  }
  return levels;
}

}  // namespace

TPhotoPage::TPhotoPage(const Tables& tables, TPutSoob soob, QLabel* caption, std::string dir,
                       QWidget* parent)
    : QWidget(parent),
      t_(tables),
      soob_(std::move(soob)),
      caption_(caption),
      dir_(std::move(dir)),
      decoder_(std::make_unique<TPhotoWorker>()),
      turner_(std::make_unique<TPhotoWorker>()) {
  setAutoFillBackground(false);
  auto* main = new QHBoxLayout(this);
  main->setContentsMargins(4, 4, 4, 4);
  main->setSpacing(6);

  // Left: the sendings and the object card.
  auto* left = new QVBoxLayout;
  StringGrid1 = Named(new TStringGrid(this), "StringGrid1");
  StringGrid1->SetColumns(
      {17, 112, 53, 91, 376, 78},
      {QW("№"), QW("Дата"), QW("Номер"), QW("Техник"), QW("Описание"), QW("Замечание")});
  StringGrid1->swallow_errors = true;
  StringGrid1->CellText = [this](int c, int r) { return Grid1Text(c, r); };
  StringGrid1->HeaderColor = [](int c) {
    return WinColor(c == 0 ? wincolor::kMagenta : wincolor::kBlack);
  };
  StringGrid1->SetWholeTextColumns({0, 1, 2, 5});
  StringGrid1->SetFillColumn(4);
  StringGrid1->FitColumns();
  left->addWidget(StringGrid1, 1);

  auto* card = new QGridLayout;
  card->setHorizontalSpacing(6);
  card->setVerticalSpacing(4);
  Edit1 = CardField("Edit1", card, 0, 0, QW("Номер"), this);
  Edit2 = CardField("Edit2", card, 1, 0, QW("Наименование"), this);
  Edit3 = CardField("Edit3", card, 2, 0, QW("Город"), this);
  Edit4 = CardField("Edit4", card, 3, 0, QW("Район"), this);
  Edit5 = CardField("Edit5", card, 4, 0, QW("Адрес"), this);
  Edit6 = CardField("Edit6", card, 5, 0, QW("Техник"), this);
  Edit7 = CardField("Edit7", card, 6, 0, QW("Описание"), this);
  left->addLayout(card);

  auto* buttons = new QHBoxLayout;
  BitBtn1 = Named(new QPushButton(QW("Добавить в фотографии объекта"), this), "BitBtn1");
  BitBtn2 = Named(new QPushButton(QW("Добавить в замечания"), this), "BitBtn2");
  BitBtn3 = Named(new QPushButton(QW("Удалить"), this), "BitBtn3");
  PaintRed(BitBtn3);
  buttons->addWidget(BitBtn1);
  buttons->addWidget(BitBtn2);
  buttons->addStretch(1);
  buttons->addWidget(BitBtn3);
  left->addLayout(buttons);
  main->addLayout(left, 0);

  // Right: the files of the sending, the turn buttons and the photo.
  auto* right = new QVBoxLayout;
  StringGrid2 = Named(new TStringGrid(this), "StringGrid2");
  StringGrid2->SetColumns({29, 532}, {QW("№"), QW("Имя файла")});
  StringGrid2->CellText = [this](int c, int r) { return Grid2Text(c, r); };
  StringGrid2->SetWholeTextColumns({0});
  StringGrid2->SetFillColumn(1);
  StringGrid2->FitColumns();
  StringGrid2->setFixedHeight(130);
  right->addWidget(StringGrid2);
  auto* tools = new QHBoxLayout;
  BitBtn4 = Named(new QPushButton(this), "BitBtn4");
  BitBtn4->setIcon(TurnIcon(false));
  BitBtn4->setFixedSize(32, 28);
  BitBtn5 = Named(new QPushButton(this), "BitBtn5");
  BitBtn5->setIcon(TurnIcon(true));
  BitBtn5->setFixedSize(32, 28);
  BitBtn6 = Named(new QPushButton(QW("Удалить"), this), "BitBtn6");
  PaintRed(BitBtn6);
  StretchBtn = Named(new QToolButton(this), "StretchBtn");
  StretchBtn->setText(QW("По размеру"));
  StretchBtn->setToolTip(QW("Растянуть фотографию по размеру области"));
  StretchBtn->setCheckable(true);
  ViewBtn = Named(new QToolButton(this), "ViewBtn");
  ViewBtn->setText(QW("Открыть"));
  ViewBtn->setToolTip(QW("Открыть фотографию в полный размер (Enter)"));
  tools->addWidget(BitBtn4);
  tools->addWidget(BitBtn5);
  tools->addWidget(StretchBtn);
  tools->addWidget(ViewBtn);
  tools->addStretch(1);
  tools->addWidget(BitBtn6);
  right->addLayout(tools);
  Image1 = Named(new TPhotoImage(this), "Image1");
  right->addWidget(Image1, 1);
  main->addLayout(right, 1);

  connect(StringGrid1, &TStringGrid::SelectCell, this, &TPhotoPage::StringGrid1SelectCell);
  connect(StringGrid2, &TStringGrid::SelectCell, this, &TPhotoPage::StringGrid2SelectCell);
  connect(BitBtn1, &QPushButton::clicked, this, &TPhotoPage::BitBtn1Click);
  connect(BitBtn2, &QPushButton::clicked, this, &TPhotoPage::BitBtn2Click);
  connect(BitBtn3, &QPushButton::clicked, this, &TPhotoPage::BitBtn3Click);
  connect(BitBtn4, &QPushButton::clicked, this, &TPhotoPage::BitBtn4Click);
  connect(BitBtn5, &QPushButton::clicked, this, &TPhotoPage::BitBtn5Click);
  connect(BitBtn6, &QPushButton::clicked, this, &TPhotoPage::BitBtn6Click);
  connect(Image1, &TPhotoImage::DoubleClicked, this, &TPhotoPage::Image1DblClick);
  connect(StretchBtn, &QToolButton::toggled, Image1, &TPhotoImage::SetStretch);
  connect(ViewBtn, &QToolButton::clicked, this, &TPhotoPage::OpenViewer);
  redecode_ = new QTimer(this);
  redecode_->setSingleShot(true);
  // A resize arrives in bursts: decode once it settles.
  redecode_->setInterval(60);
  connect(redecode_, &QTimer::timeout, this, &TPhotoPage::Redecode);
  connect(Image1, &TPhotoImage::DrawnSizeChanged, redecode_, qOverload<>(&QTimer::start));

  // The page hands the keyboard to the list.
  setFocusProxy(StringGrid1);

  popup_ = new QMenu(this);
  notify_item_ = popup_->addAction(QW("Оповещать о новых фотографиях"));
  notify_item_->setObjectName(QStringLiteral("NotifyItem"));
  notify_item_->setCheckable(true);
  notify_item_->setChecked(true);
  connect(notify_item_, &QAction::triggered, this, [this](bool on) {
    if (OnNotifySwitch) OnNotifySwitch(on);
  });

  BitBtn1->setEnabled(false);
  BitBtn2->setEnabled(false);
  BitBtn3->setEnabled(false);
  BitBtn6->setEnabled(false);
  UpdateTurnButtons();
  LayOutGrids();
  SetCaption();
}

TPhotoPage::~TPhotoPage() {
  // Before the members the jobs' results would reach.
  decoder_.reset();
  turner_.reset();
}

void TPhotoPage::LayOutGrids() {
  StringGrid1->FitColumns();
  // The card's buttons in one row are the least the left side can be.
  int buttons = 0;
  for (QPushButton* b : {BitBtn1, BitBtn2, BitBtn3}) buttons += b->sizeHint().width() + 12;
  const int want = StringGrid1->PreferredWidth();
  const int cap = std::max(buttons, width() * 52 / 100);
  StringGrid1->setFixedWidth(std::max(buttons, std::min(want, cap)));
}

void TPhotoPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOutGrids();
}

void TPhotoPage::keyPressEvent(QKeyEvent* event) {
  // The lists and the card's fields pass Enter on.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    OpenViewer();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TPhotoPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) LayOutGrids();
}

void TPhotoPage::contextMenuEvent(QContextMenuEvent* event) {
  popup_->popup(event->globalPos());
}

void TPhotoPage::SetNotifyOn(bool on) {
  notify_item_->setChecked(on);
}

bool TPhotoPage::SelectSending(int32_t n_abs) {
  auto it = std::find(mob_nabs_.begin(), mob_nabs_.end(), n_abs);
  if (it == mob_nabs_.end()) return false;
  const int row = static_cast<int>(it - mob_nabs_.begin()) + 1;
  StringGrid1->SetRow(row);
  StringGrid1->scrollTo(StringGrid1->model()->index(row - 1, 0));
  StringGrid1SelectCell(row);
  return shown_nabs_ == n_abs;
}

std::vector<std::string> TPhotoPage::SplitFileList(const std::string& filename) {
  std::vector<std::string> out;
  std::string rest = filename;
  for (size_t comma; (comma = rest.find(',')) != std::string::npos;) {
    out.push_back(rest.substr(0, comma));
    rest.erase(0, comma + 1);
  }
  if (rest.find(".jpg") != std::string::npos) out.push_back(rest);
  return out;
}

std::string TPhotoPage::RemoveFromFileList(const std::string& filename, int k, int m) {
  std::string rest = filename, kept;
  for (int i = 1; i <= m; ++i) {
    size_t comma = rest.find(',');
    std::string part = comma == std::string::npos ? rest : rest.substr(0, comma);
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    if (i != k) kept += part + ",";
  }
  if (!kept.empty()) kept.pop_back();
  return kept;
}

QImage TPhotoPage::Turn(const QImage& image, int degrees) {
  // Qt's y axis points down, so its positive angles turn clockwise on screen.
  QImage src = image.convertToFormat(QImage::Format_RGB32);
  return src.transformed(QTransform().rotate(-degrees), Qt::FastTransformation);
}

void TPhotoPage::SetCaption() {
  if (caption_ == nullptr) return;
  QPalette p = caption_->palette();
  if (MobPhotoIdx.empty()) {
    caption_->setText(QW("Фотографии"));
    p.setColor(QPalette::WindowText, WinColor(wincolor::kBlack));
  } else {
    caption_->setText(QW("Фотографии ") + QString::number(MobPhotoIdx.size()));
    p.setColor(QPalette::WindowText, WinColor(wincolor::kRed));
  }
  caption_->setPalette(p);
}

void TPhotoPage::RefreshMobPhoto() {
  TBaseClient* mob = t_.mobphoto;
  if (mob == nullptr) return;
  std::vector<TSendingRow> rows;
  bool loaded = false;
  int64_t loads = 0;
  {
    TBaseClient::TableLock lock(*mob);
    // Not in the middle of an addition or edit. RefreshYes cannot tell: the link
    // clears it when it raises the refresh, before this queued call runs.
    if (mob->RecordNE()) return;
    struct Entry {
      QString key;
      int32_t pos;
      int32_t nabs;
    };
    std::vector<Entry> entries;
    int32_t n = mob->Count();
    entries.reserve(n > 0 ? n : 0);
    // The content and its load count as one: the load holds the lock for both.
    loaded = mob->FlagLoadData();
    loads = mob->Loads();
    for (int32_t i = 1; i <= n; ++i) {
      std::string desc = mob->FieldAsString("desc", i);
      const int32_t nabs = mob->FieldAsInteger("n_abs", i);
      std::string key = plat::FormatFloat(mob->FieldAsFloat("r_dt", i)) + desc;
      entries.push_back({ToQ(key), i, nabs});
      if (OnListed)
        rows.push_back({nabs, mob->FieldAsString("technik", i), mob->FieldAsString("number", i),
                        std::move(desc)});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return QString::compare(a.key, b.key, Qt::CaseInsensitive) < 0;
    });
    MobPhotoIdx.clear();
    mob_nabs_.clear();
    for (const Entry& e : entries) {
      MobPhotoIdx.push_back(e.pos);
      mob_nabs_.push_back(e.nabs);
    }
  }
  StringGrid1->SetRowCount(static_cast<int>(MobPhotoIdx.size()) + 1);
  LayOutGrids();
  StringGrid1->Repaint();
  StringGrid1SelectCell(StringGrid1->Row());
  bool any = !MobPhotoIdx.empty();
  BitBtn1->setEnabled(any);
  BitBtn2->setEnabled(any);
  BitBtn3->setEnabled(any);
  SetCaption();
  if (OnListed) OnListed(rows, loaded, loads);
}

bool TPhotoPage::MakeCurrent(int row) {
  TBaseClient* mob = t_.mobphoto;
  if (row < 1 || row > static_cast<int>(MobPhotoIdx.size())) return false;
  int32_t p = MobPhotoIdx[row - 1];
  int32_t nabs = mob_nabs_[row - 1];
  if (p < 1 || p > mob->Count() || mob->FieldAsInteger("n_abs", p) != nabs) {
    // The link rebuilt the table after the list was made: find the sending again.
    p = 0;
    for (int32_t v = 1; v <= mob->Count(); ++v) {
      if (mob->FieldAsInteger("n_abs", v) == nabs) {
        p = v;
        break;
      }
    }
    if (p == 0) return false;
  }
  mob->SetRecordIndex(p);
  return true;
}

void TPhotoPage::ClearCard() {
  for (QLineEdit* e : {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, Edit7}) e->clear();
  for (std::string& s : card_) s.clear();
}

void TPhotoPage::StringGrid1SelectCell(int row) {
  bool shown = false;
  if (!MobPhotoIdx.empty() && t_.mobphoto != nullptr) {
    TBaseClient* mob = t_.mobphoto;
    TBaseClient::TableLock lock(*mob);
    if (row < 1) row = 1;
    if (row > static_cast<int>(MobPhotoIdx.size())) row = static_cast<int>(MobPhotoIdx.size());
    // A sending the link removed before the list heard of it shows nothing:
    // the refresh on its way rebuilds the list.
    if (MakeCurrent(row)) {
      shown = true;
      int32_t p = mob->RecordIndex();
      int32_t n = mob->FieldAsInteger("number", p);
      n_absObj = -1;
      bool found = false;
      if (TBaseClient* obj = t_.object) {
        TBaseClient::TableLock olock(*obj);
        for (int32_t v = 1; v <= obj->Count(); ++v) {
          FieldGFB* num = obj->GetFieldNumber(kObjectNumberColumn, v);
          if (num == nullptr || num->GetAsInteger() != n) continue;
          card_[1] = obj->FieldAsString("name", v);
          card_[2] = obj->FieldAsString("addrcity", v);
          card_[3] = obj->FieldAsString("addrnp", v);
          card_[4] = obj->FieldAsString("address", v);
          n_absObj = obj->FieldAsInteger("n_abs", v);
          found = true;
          break;
        }
      }
      if (!found) card_[1] = card_[2] = card_[3] = card_[4] = std::string();
      card_[0] = mob->FieldAsString("number", p);
      card_[5] = mob->FieldAsString("technik", p);
      card_[6] = mob->FieldAsString("desc", p);
      filenameg = mob->FieldAsString("filename", p);
      shown_nabs_ = mob->FieldAsInteger("n_abs", p);
      QLineEdit* edits[7] = {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, Edit7};
      for (int i = 0; i < 7; ++i) edits[i]->setText(ToQ(card_[i]));
      PhotoIdx = SplitFileList(filenameg);
      StringGrid2->SetRowCount(static_cast<int>(PhotoIdx.size()) + 1);
      StringGrid2->FitColumns();
      BitBtn6->setEnabled(!PhotoIdx.empty());
    }
  }
  if (!shown) {
    n_absObj = -1;
    shown_nabs_ = -1;
    ClearCard();
    BitBtn6->setEnabled(false);
    filenameg.clear();
    PhotoIdx.clear();
    StringGrid2->SetRowCount(2);
  }
  StringGrid2->Repaint();
  StringGrid2SelectCell(StringGrid2->Row());
  if (shown && OnCardShown) OnCardShown();
}

std::string TPhotoPage::SelectedFile() const {
  int k = StringGrid2->Row();
  if (k < 1 || k > static_cast<int>(PhotoIdx.size())) return std::string();
  return PhotoIdx[k - 1];
}

void TPhotoPage::UpdateTurnButtons() {
  bool on = !Image1->Picture().isNull() && shown_ != nullptr && shown_->jpeg != nullptr &&
            !shown_nameinserv_.empty() && shown_nameinserv_ == SelectedFile();
  BitBtn4->setEnabled(on);
  BitBtn5->setEnabled(on);
}

void TPhotoPage::StringGrid2SelectCell(int row) {
  const bool has_file = !PhotoIdx.empty() && row >= 1 && row <= static_cast<int>(PhotoIdx.size());
  const std::string server_name = has_file ? PhotoIdx[row - 1] : std::string();
  // Whatever is being decoded now is for a selection that is over.
  select_gen_.fetch_add(1);
  // A picture of another file must not stay beside this card: it could be
  // filed under the wrong object. The same file (a rebuild) keeps its picture.
  const bool same = !server_name.empty() && server_name == shown_nameinserv_ && shown_ != nullptr &&
                    shown_->nabs == shown_nabs_;
  if (!same) {
    Image1->Clear();
    shown_nameinserv_.clear();
    shown_.reset();
  }
  if (has_file && soob_) {
    std::string local = CGuid() + ".jpg";
    std::string text = "{\"$c$\":\"getfile\",\"nameinserv\":\"" + JSONString(server_name) +
                       "\",\"name\":\"" + JSONString(local) + "\"}";
    // A full queue drops the request: no picture then, and no placeholder.
    if (soob_(text)) {
      if (requested_.size() > 64) requested_.erase(requested_.begin());
      requested_.push_back({local, server_name, turns_queued_});
      if (Image1->Picture().isNull()) Image1->SetWaiting(true);
    }
  }
  UpdateTurnButtons();
  UpdateViewer(!same);
}

void TPhotoPage::ShowDownloaded(const std::string& name) {
  // The name comes from the server: it must stay inside temp.
  if (!plat::IsPlainFileName(name)) return;
  std::string path = dir_ + "temp/" + name;
  if (!plat::FileExists(path)) return;
  const Request* req = nullptr;
  for (const Request& r : requested_) {
    if (r.local == name) req = &r;
  }
  // A download that arrives after the operator moved on is not shown; nor one
  // asked for before a turn of the photo on screen was sent (it may bring the
  // file as it was), nor one that would undo a turn still being made.
  bool wanted = req != nullptr && req->server == SelectedFile() && shown_nabs_ != -1;
  if (wanted && shown_ != nullptr && shown_->nameinserv == req->server &&
      (req->turns_queued != turns_queued_ || shown_->in_flight > 0 ||
       shown_->turns != shown_->server_turns))
    wanted = false;
  if (!wanted) {
    plat::DeleteFile(path);
    return;
  }
  auto shown = std::make_shared<TShown>();
  shown->nameinserv = req->server;
  shown->nabs = shown_nabs_;
  const uint64_t gen = select_gen_.load();
  const QSize area = Image1->size();
  const bool stretch = Image1->Stretch();
  decoder_->Post([this, path, gen, area, stretch, shown] {
    Bytes bytes;
    // A photo is a few megabytes; a file far larger is not one to show.
    const bool read = plat::ReadWholeFile(path, bytes, INT64_C(256) << 20);
    plat::DeleteFile(path);
    // Nothing to decode for a photo the operator has already left.
    if (!read || select_gen_.load() != gen) return;
    photojpeg::TDecoded d;
    if (!photojpeg::DecodeForArea(bytes, area, stretch, d)) return;
    shown->jpeg = std::make_shared<const Bytes>(std::move(bytes));
    QMetaObject::invokeMethod(
        this, [this, gen, shown, d] { ShowDecoded(gen, shown, d.image, d.full); },
        Qt::QueuedConnection);
  });
}

void TPhotoPage::ShowDecoded(uint64_t gen, const std::shared_ptr<TShown>& shown,
                             const QImage& image, QSize full) {
  if (gen != select_gen_.load() || shown->nameinserv != SelectedFile() ||
      shown->nabs != shown_nabs_)
    return;
  shown_ = shown;
  shown_nameinserv_ = shown->nameinserv;
  Image1->SetPicture(image, full);
  UpdateTurnButtons();
  UpdateViewer(false);
  // The area may have changed while it was decoded.
  if (!Image1->AtDrawnSize()) redecode_->start();
  if (OnPictureShown) OnPictureShown();
}

void TPhotoPage::Redecode() {
  if (shown_ == nullptr || shown_->jpeg == nullptr || Image1->AtDrawnSize()) return;
  const std::shared_ptr<TShown> shown = shown_;
  const int turns = shown->turns;
  const uint64_t gen = select_gen_.load();
  const QSize area = Image1->size();
  const bool stretch = Image1->Stretch();
  const std::shared_ptr<const Bytes> jpeg = shown->jpeg;
  decoder_->Post([this, gen, area, stretch, shown, jpeg, turns] {
    if (select_gen_.load() != gen) return;
    photojpeg::TDecoded d;
    if (!photojpeg::DecodeForArea(*jpeg, area, stretch, d, turns)) return;
    QMetaObject::invokeMethod(
        this,
        [this, gen, shown, turns, d] {
          // A turn since shows the copy it turned until its own decode.
          if (gen != select_gen_.load() || shown != shown_ || shown->turns != turns) return;
          Image1->SetPicture(d.image, d.full);
          if (!Image1->AtDrawnSize()) redecode_->start();
        },
        Qt::QueuedConnection);
  });
}

void TPhotoPage::OpenViewer() {
  if (SelectedFile().empty()) return;
  if (viewer_ == nullptr) {
    viewer_ = new TPhotoViewer(this);
    connect(viewer_, &TPhotoViewer::Step, this, &TPhotoPage::ViewerStep);
  }
  viewer_->show();
  viewer_->raise();
  viewer_->activateWindow();
  UpdateViewer(true);
}

void TPhotoPage::UpdateViewer(bool file_changed) {
  if (viewer_ == nullptr || !viewer_->isVisible()) return;
  const int k = StringGrid2->Row();
  const std::string file = SelectedFile();
  if (file.empty()) {
    viewer_->close();
    return;
  }
  if (file_changed) viewer_->SetFile(k, static_cast<int>(PhotoIdx.size()), ToQ(file));
  // Its picture comes with the page's.
  if (shown_ == nullptr || shown_->jpeg == nullptr || shown_->nameinserv != file) return;
  const uint64_t gen = viewer_gen_.fetch_add(1) + 1;
  const std::shared_ptr<const Bytes> jpeg = shown_->jpeg;
  const int turns = shown_->turns;
  decoder_->Post([this, gen, jpeg, turns] {
    // A later photo or turn has its own decode queued.
    if (viewer_gen_.load() != gen) return;
    photojpeg::TDecoded d;
    if (!photojpeg::DecodeFull(*jpeg, d, turns)) return;
    std::vector<QImage> levels = Halvings(std::move(d.image));
    QMetaObject::invokeMethod(
        this,
        [this, gen, levels = std::move(levels)]() mutable {
          if (gen != viewer_gen_.load() || viewer_ == nullptr) return;
          viewer_->SetLevels(std::move(levels));
        },
        Qt::QueuedConnection);
  });
}

void TPhotoPage::ViewerStep(int delta) {
  const int k = StringGrid2->Row() + delta;
  if (k < 1 || k > static_cast<int>(PhotoIdx.size())) return;
  StringGrid2->SetRow(k);
  StringGrid2SelectCell(k);
}

QString TPhotoPage::Grid1Text(int col, int row) {
  if (MobPhotoIdx.empty() || t_.mobphoto == nullptr) return QString();
  if (row < 1 || row > static_cast<int>(MobPhotoIdx.size())) return QString();
  TBaseClient* mob = t_.mobphoto;
  TBaseClient::TableLock lock(*mob);
  int32_t p = MobPhotoIdx[row - 1];
  switch (col) {
    case 0:
      return QString::number(row);
    case 1:
      return ToQ(mob->FieldAsString("r_dt", p));
    case 2:
      return ToQ(mob->FieldAsString("number", p));
    case 3:
      return ToQ(mob->FieldAsString("technik", p));
    case 4:
      return ToQ(mob->FieldAsString("desc", p));
    case 5:
      return mob->FieldAsString("zam", p) == "1" ? QW("Да") : QString();
    default:
      return QString();
  }
}

QString TPhotoPage::Grid2Text(int col, int row) const {
  if (PhotoIdx.empty() || row < 1 || row > static_cast<int>(PhotoIdx.size())) return QString();
  return col == 0 ? QString::number(row) : ToQ(PhotoIdx[row - 1]);
}

bool TPhotoPage::TakeShown(Sending& s) const {
  if (shown_nabs_ == -1) return false;
  s.n_abs = shown_nabs_;
  s.filename = filenameg;
  for (int i = 0; i < 7; ++i) s.card[i] = card_[i];
  s.files = PhotoIdx;
  s.n_absObj = n_absObj;
  return true;
}

bool TPhotoPage::Reacquire(const Sending& s, const std::function<void()>& act) {
  TBaseClient* mob = t_.mobphoto;
  {
    TBaseClient::TableLock lock(*mob);
    int32_t p = 0;
    for (int32_t v = 1; v <= mob->Count(); ++v) {
      if (mob->FieldAsInteger("n_abs", v) == s.n_abs) {
        p = v;
        break;
      }
    }
    if (p != 0 && mob->FieldAsString("filename", p) == s.filename &&
        mob->FieldAsString("number", p) == s.card[0]) {
      mob->SetRecordIndex(p);
      act();
      return true;
    }
  }
  // Not while the table is locked: the box runs the event loop and the link
  // must go on updating the table meanwhile.
  ShowMessage(this, W1251("Запись изменилась или удалена, пока было открыто окно. "
                          "Ничего не сделано."));
  return false;
}

void TPhotoPage::BitBtn1Click() {
  if (form2_ == nullptr || t_.mobphoto == nullptr || t_.photo == nullptr) return;
  Sending s;
  if (!TakeShown(s)) return;
  if (s.n_absObj == -1) {
    ShowMessage(this, W1251("Объект не найден"));
    return;
  }
  const std::string& tech_desc = s.card[6];
  form2_->SetTechnicianText(ToQ(tech_desc));
  // No table is locked while the dialog is up: the link keeps working.
  if (form2_->exec() != QDialog::Accepted) return;
  std::string desc = FromQ(form2_->NewText());
  if (desc.empty()) desc = tech_desc;

  Reacquire(s, [&] {
    {
      TBaseClient* photo = t_.photo;
      TBaseClient::TableLock plock(*photo);
      static const std::string kPrefix = "photo\\";
      for (std::string file : s.files) {
        // filenameg keeps the card's list: the next action compares against it.
        if (file.compare(0, kPrefix.size(), kPrefix) == 0) file.erase(0, kPrefix.size());
        photo->Add();
        photo->FieldSetAsInteger("numobj", s.n_absObj);
        photo->FieldSetAsString("file", file);
        photo->FieldSetAsString("desc", desc);
        photo->Post();
      }
    }
    t_.mobphoto->DeleteRecordCurrent();
  });
}

void TPhotoPage::BitBtn2Click() {
  if (t_.mobphoto == nullptr || t_.zamech == nullptr) return;
  Sending s;
  if (!TakeShown(s)) return;
  if (!AskYesNo(this, W1251("Вы действительно хотите перенести в замечания?"))) return;
  Reacquire(s, [&] {
    {
      TBaseClient* z = t_.zamech;
      TBaseClient::TableLock zlock(*z);
      z->Add();
      z->FieldSetAsInteger("number", StrToIntDef(s.card[0], 0));
      z->FieldSetAsString("name", s.card[1]);
      z->FieldSetAsString("address", s.card[4]);
      z->FieldSetAsString("city", s.card[2]);
      z->FieldSetAsString("addrnp", s.card[3]);
      z->FieldSetAsString("tech", s.card[5]);
      z->FieldSetAsString("zam", s.card[6]);
      z->FieldSetAsString("photo", s.filename);
      z->Post();
    }
    t_.mobphoto->DeleteRecordCurrent();
  });
}

void TPhotoPage::BitBtn3Click() {
  if (t_.mobphoto == nullptr) return;
  Sending s;
  if (!TakeShown(s)) return;
  if (!AskYesNo(this, W1251("Вы действительно хотите удалить эту запись?"))) return;
  Reacquire(s, [&] { t_.mobphoto->DeleteRecordCurrent(); });
}

void TPhotoPage::BitBtn6Click() {
  if (t_.mobphoto == nullptr) return;
  Sending s;
  if (!TakeShown(s) || s.files.empty()) return;
  const int k = StringGrid2->Row();
  const int m = static_cast<int>(s.files.size());
  if (k < 1 || k > m) return;
  if (!AskYesNo(this, W1251("Вы действительно хотите удалить эту фотографию?"))) return;
  TBaseClient* mob = t_.mobphoto;
  Reacquire(s, [&] {
    // The same file list as when asked, so the k-th part is still the photo shown.
    std::string rest = RemoveFromFileList(s.filename, k, m);
    if (!rest.empty()) {
      mob->Edit();
      mob->FieldSetAsString("filename", rest);
      mob->Post();
    } else {
      mob->DeleteRecordCurrent();
    }
  });
}

void TPhotoPage::BitBtn4Click() {
  Turn(90);
}
void TPhotoPage::BitBtn5Click() {
  Turn(-90);
}

void TPhotoPage::Turn(int degrees) {
  if (PhotoIdx.empty()) return;
  int k = StringGrid2->Row();
  if (k < 1 || k > static_cast<int>(PhotoIdx.size())) return;
  // Only the photo of this file row may go back under its name: a picture left
  // over from another record (or none at all) would overwrite the server's file.
  if (Image1->Picture().isNull() || shown_ == nullptr || shown_->jpeg == nullptr ||
      shown_nameinserv_ != PhotoIdx[k - 1] || shown_->nameinserv != PhotoIdx[k - 1])
    return;
  const int q = degrees > 0 ? 1 : -1;
  shown_->turns += q;
  // The screen turns at once; the file follows on the worker.
  Image1->Turn(q);
  StartTurn(shown_);
  UpdateViewer(false);
}

void TPhotoPage::StartTurn(const std::shared_ptr<TShown>& s) {
  ++s->in_flight;
  const int total = s->turns;
  const std::shared_ptr<const Bytes> jpeg = s->jpeg;
  // The file the operator turned, whatever is selected when the turn is made.
  const std::string name = s->nameinserv;
  turner_->Post([this, s, total, jpeg, name] {
    Bytes out;
    const bool made = photojpeg::TurnFile(*jpeg, total, out) != photojpeg::TTurn::Failed;
    std::string text;
    if (made) text = PutFileText(name, StreamToBase64(out));
    QMetaObject::invokeMethod(
        this, [this, s, total, made, text = std::move(text)] { TurnDone(s, total, text, made); },
        Qt::QueuedConnection);
  });
}

void TPhotoPage::TurnDone(const std::shared_ptr<TShown>& s, int total, const std::string& text,
                          bool made) {
  --s->in_flight;
  // A later turn carries the newer state.
  if (s->in_flight > 0) return;
  if (total != s->turns) {
    StartTurn(s);
    return;
  }
  if (total == s->server_turns) return;
  bool queued = false;
  if (made && soob_) queued = soob_(text);
  if (queued) {
    s->server_turns = total;
    ++turns_queued_;
  } else {
    // The screen goes back to what the server holds.
    const int back = s->server_turns - s->turns;
    s->turns = s->server_turns;
    if (s == shown_) {
      Image1->Turn(back);
      UpdateViewer(false);
    }
  }
  if (OnTurnOffered) OnTurnOffered(queued);
  if (made && !queued)
    ShowMessage(this, W1251("Фото не сохранено на сервере: очередь занята. Повторите поворот."));
}

// A double-click switches the stretching, as it always has; the viewer is
// Enter or the tool bar's button.
void TPhotoPage::Image1DblClick() {
  StretchBtn->toggle();
}
