#include "app/main_window.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <new>

#include "app/center.h"
#include "app/day_report_dialog.h"
#include "app/hand_over.h"
#include "app/icons.h"
#include "app/login_loop.h"
#include "app/object_table.h"
#include "app/photo_description_dialog.h"
#include "app/photo_page.h"
#include "app/qtext.h"
#include "app/screen_settings.h"
#include "app/sendings_alert.h"
#include "app/setup_ini.h"
#include "app/status_line.h"
#include "app/string_grid.h"
#include "app/teh_list.h"
#include "app/teh_page.h"
#include "app/time_line.h"
#include "app/wincolor.h"
#include "app/working_dir.h"
#include "foundation/json.h"
#include "history/history.h"
#include "link/delivery.h"
#include "link/link.h"
#include "map/drawmap.h"
#include "map/timer_pace.h"
#include "platform/clock.h"
#include "platform/files.h"

const char* const TForm1::kClientId = "7C3F0A52-6D1B-4E97-A0C4-93B5E27D6F10";

namespace {

constexpr int kLeftBarWidth = 113;
constexpr int kTehPanelWidth = 280;

QToolButton* BarButton(const QIcon& icon, const char* name, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setIcon(icon);
  b->setIconSize(QSize(40, 40));
  b->setFixedSize(97, 60);
  b->setCheckable(true);
  b->setAutoExclusive(true);
  b->setAutoRaise(true);
  // Like the bar's buttons everywhere, they take no focus: the arrow keys
  // belong to the list on the page.
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

QLabel* BarCaption(const QString& text, const char* name, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(name));
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // "Фотографии " and a long count may not fit the bar on one line.
  l->setWordWrap(true);
  return l;
}

}  // namespace

TForm1::TForm1(Kind kind, QWidget* parent) : QMainWindow(parent), kind_(kind) {
  // The photo program is the same window with the photo page alone; its
  // title says so, as its desktop entry does.
  title_ =
      kind == Kind::Photo ? QW("КПО Тамир 8 - Фотографии") : QW("КПО Тамир 8 - Техническая служба");
  setWindowTitle(title_);
  ObjectIndexReady_ = false;
  dir_ = WorkingDir(plat::CurrentDir());
  BuildControls();
  FitOnScreen(this, QSize(1504, 883));

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kTimer1Ms);
  connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
  Timer1->start();
  Timer2 = new QTimer(this);
  Timer2->setObjectName(QStringLiteral("Timer2"));
  connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
  SetPace(Timer2, 1000);
  Timer2->start();
}

TForm1::~TForm1() {
  FormDestroy();
}

void TForm1::BuildControls() {
  auto* central = new QWidget(this);
  central->setAutoFillBackground(true);
  QPalette pal = central->palette();
  pal.setColor(QPalette::Window, WinColor(wincolor::kWindow));
  central->setPalette(pal);
  setCentralWidget(central);
  auto* row = new QHBoxLayout(central);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* bar = new QWidget(central);
  bar->setFixedWidth(kLeftBarWidth);
  auto* col = new QVBoxLayout(bar);
  col->setContentsMargins(2, 8, 2, 8);
  col->setSpacing(2);
  SpeedButton1 = BarButton(PhotosIcon(), "SpeedButton1", bar);
  Label2 = BarCaption(QW("Фотографии"), "Label2", bar);
  col->addWidget(SpeedButton1, 0, Qt::AlignHCenter);
  col->addWidget(Label2);
  col->addSpacing(12);
  if (kind_ == Kind::Desk) {
    SpeedButton2 = BarButton(TechniciansIcon(), "SpeedButton2", bar);
    Label3 = BarCaption(QW("Техники"), "Label3", bar);
    col->addWidget(SpeedButton2, 0, Qt::AlignHCenter);
    col->addWidget(Label3);
  }
  col->addStretch(1);
  row->addWidget(bar);

  Notebook1 = new QStackedWidget(central);
  Notebook1->setObjectName(QStringLiteral("Notebook1"));
  row->addWidget(Notebook1, 1);

  // Below both pages, so the photo count and the map stay in view beside it.
  StatusLine = new QLabel(this);
  StatusLine->setObjectName(QStringLiteral("StatusLine"));
  StatusLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
  statusBar()->addWidget(StatusLine, 1);
  statusBar()->setSizeGripEnabled(false);

  SpeedButton1->setChecked(true);
  connect(SpeedButton1, &QToolButton::clicked, this, &TForm1::SpeedButton1Click);
  if (SpeedButton2 != nullptr) {
    connect(SpeedButton2, &QToolButton::clicked, this, &TForm1::SpeedButton2Click);
  }
}

void TForm1::SpeedButton1Click() {
  SpeedButton1->setChecked(true);
  if (PhotoPage != nullptr) {
    Notebook1->setCurrentWidget(PhotoPage);
    PhotoPage->setFocus();
  }
  if (Alert != nullptr) Alert->CardShown();
}

void TForm1::SpeedButton2Click() {
  if (SpeedButton2 == nullptr || TehPage == nullptr) return;
  SpeedButton2->setChecked(true);
  Notebook1->setCurrentWidget(TehPage);
}

void TForm1::SetForm2(TForm2* f) {
  if (PhotoPage != nullptr) PhotoPage->SetForm2(f);
}

bool TForm1::FormCreate() {
  FormCreateBeforeLogin();
  TSetupIni ini(dir_);
  TLoginLink link = LoginLinkOf(*clientU, &Base_);
  link.PortKey = kind_ == Kind::Desk ? "PortU" : "Port";
  const TLoginLoop::Result r = RunLogin(link, ini, &LoginCarry_);
  ServerChanged_ = r == TLoginLoop::kServerChanged;
  return r == TLoginLoop::kLoaded;
}

void TForm1::FormCreateBeforeLogin() {
  if (created_) return;
  created_ = true;
  ObjectIndexReady_ = false;
  dir_ = WorkingDir(plat::CurrentDir());
  TSetupIni ini(dir_);
  host_ = ini.Address();
  port_ = kind_ == Kind::Desk ? ini.PortU() : ini.Port();

  NumberObject = CreateBaseMain(Base_, "object", "", true, dir_);
  NumberMobPhoto = CreateBaseMain(Base_, "mobphoto", "", true, dir_);
  NumberPhoto = CreateBaseMain(Base_, "photo", "", true, dir_);
  NumberZamech = CreateBaseMain(Base_, "zamech", "", true, dir_);
  if (kind_ == Kind::Photo) {
    // The photo workstation's change commands carry no "user" member.
    for (auto& t : Base_) t->SetSendUser(false);
  }

  // The photo page, now that its tables exist.
  TPhotoPage::Tables tables{Base_[NumberObject].get(), Base_[NumberMobPhoto].get(),
                            Base_[NumberPhoto].get(), Base_[NumberZamech].get()};
  PhotoPage = new TPhotoPage(
      tables, [this](const std::string& text) { return clientU && clientU->PutSoob(text); }, Label2,
      dir_, Notebook1);
  PhotoPage->setObjectName(QStringLiteral("Default"));
  Notebook1->addWidget(PhotoPage);
  if (kind_ == Kind::Desk) {
    TehPage = new QWidget(Notebook1);
    TehPage->setObjectName(QStringLiteral("teh"));
    auto* teh = new QHBoxLayout(TehPage);
    teh->setContentsMargins(0, 0, 0, 0);
    teh->setSpacing(0);
    TehPanel = new QFrame(TehPage);
    TehPanel->setObjectName(QStringLiteral("TehPanel"));
    TehPanel->setFixedWidth(kTehPanelWidth);
    teh->addWidget(TehPanel);
    auto* map_column = new QWidget(TehPage);
    auto* column = new QVBoxLayout(map_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    DrawMap1 = new TDrawMap(map_column);
    DrawMap1->setObjectName(QStringLiteral("DrawMap1"));
    TimeLine = new TTimeLine(DrawMap1, map_column);
    column->addWidget(DrawMap1, 1);
    column->addWidget(TimeLine);
    auto* panel = new QVBoxLayout(TehPanel);
    panel->setContentsMargins(0, 0, 0, 0);
    TehList = new TTehList(DrawMap1, TehPanel);
    panel->addWidget(TehList);
    auto* report = new QPushButton(QW("Отчёт за день"), TehPanel);
    report->setObjectName(QStringLiteral("DayReport"));
    connect(report, &QPushButton::clicked, this, &TForm1::DayReportClick);
    panel->addWidget(report);
    teh->addWidget(map_column, 1);
    Notebook1->addWidget(TehPage);
  }
  Notebook1->setCurrentWidget(PhotoPage);
  PhotoPage->setFocus();
  MakeAlert(ini);

  if (kind_ == Kind::Desk) {
    Histories_.push_back(std::make_unique<THistory>(DayHistoryName(), dir_));
  }

  clientU = MakeLink(kClientId, port_, host_, dir_);
  for (const std::string& line : StartNotes) clientU->Log(line);
  clientU->SetOnReadJSON([this] { WakeTimer1(); });
  for (auto& h : Histories_) h->SetOnRefresh([this] { WakeTimer1(); });
  std::vector<THistory*> messages;
  for (auto& h : Histories_) messages.push_back(h.get());
  Delivery = std::make_unique<TDelivery>(&Base_, messages);
  clientU->SetHooks(Delivery.get());
  clientU->SetOnRefreshDatabase([this](TLink&, const std::string& name) { RefreshDataBase(name); });

  if (kind_ == Kind::Desk) {
    PrepareMap(ini);
    PrepareScreenSettings(ini);
    StartMap();
    LoadScreenSettings();
  }
}

TBaseClient* TForm1::Table(const std::string& name) const {
  const int i = BaseIndex(Base_, name);
  return i < 0 ? nullptr : Base_[static_cast<size_t>(i)].get();
}

void TForm1::MakeAlert(const TSetupIni& ini) {
  TSendingsAlert::Links l;
  l.Looking = [this] { return LookingAtPhotos(); };
  l.OnCard = [this] { return PhotoPage->ShownSending(); };
  l.Show = [this](const std::vector<int32_t>& n_abs) { ShowSendings(n_abs); };
  l.OnCount = [this](int n) { ShowUnreviewed(n); };
  l.Log = [this](const std::string& line) {
    if (clientU) clientU->Log(line);
  };
  l.Bus = [this] { return NotifyBus ? NotifyBus() : QDBusConnection(QString()); };
  l.Icon = QApplication::windowIcon();
  l.AppName = QApplication::applicationDisplayName();
  l.DesktopEntry = QGuiApplication::desktopFileName();
  l.Title = title_;
  Alert = new TSendingsAlert(std::move(l), this);
  Alert->setObjectName(QStringLiteral("Alert"));
  Alert->SetOn(ini.Notify());
  PhotoPage->SetNotifyOn(Alert->On());
  PhotoPage->OnListed = [this](const std::vector<TSendingRow>& rows, bool loaded, int64_t loads) {
    Alert->Listed(rows, loaded, loads);
  };
  PhotoPage->OnCardShown = [this] { Alert->CardShown(); };
  PhotoPage->OnNotifySwitch = [this](bool on) {
    Alert->SetOn(on);
    TSetupIni(dir_).WriteNotify(on);
  };
}

bool TForm1::LookingAtPhotos() const {
  return isActiveWindow() && !isMinimized() && PhotoPage != nullptr &&
         Notebook1->currentWidget() == PhotoPage;
}

void TForm1::ShowSendings(const std::vector<int32_t>& n_abs) {
  // The card first: what it showed before is not put in front of the
  // operator on the way.
  for (int32_t n : n_abs)
    if (PhotoPage->SelectSending(n)) break;
  BringForward(this);
  SpeedButton1Click();
}

void TForm1::ShowUnreviewed(int count) {
  setWindowTitle(count > 0 ? QStringLiteral("(%1) ").arg(count) + title_ : title_);
}

void TForm1::PrepareMap(TSetupIni& ini) {
  TTehPage::Links l;
  l.Map = DrawMap1;
  l.TakeNotice = [this](std::string& notice) { return clientU->GetReadJSON(notice); };
  l.PutSoob = [this](const std::string& text) { return clientU->PutSoob(text); };
  l.History = Histories_.empty() ? nullptr : Histories_.front().get();
  l.Objects = Base_[NumberObject].get();
  l.ObjectIndex = &ObjectIndex_;
  l.ObjectIndexReady = &ObjectIndexReady_;
  l.ScreenData = &ScreenData;
  l.OnGetFileOk = [this](const std::string& name) { PhotoPage->ShowDownloaded(name); };
  l.Log = [this](const std::string& line) {
    if (clientU) clientU->Log(line);
  };
  l.OnTechnicians = [this] {
    TehList->Fill();
    TimeLine->Follow(Teh_->FirstMinute());
  };
  Teh_ = std::make_unique<TTehPage>(std::move(l));
  TimeLine->OnMinute = [this](int minute) { Teh_->ShowMinute(minute); };
  Teh_->PrepareMap(ini.Cache(), dir_);
  DrawMap1->SetLabelsApart(ini.LabelsApart());
  DrawMap1->Events().OnLabelsApart = [this](TDrawMap*, bool on) {
    TSetupIni(dir_).WriteLabelsApart(on);
  };
}

void TForm1::PrepareScreenSettings(TSetupIni& ini) {
  ScreenFile = ini.DefaultScreen();
  if (ScreenFile.empty()) {
    ScreenFile = "default.scr";
    ini.WriteDefaultScreen(ScreenFile);
  }
  ScreenData = TGFDataS(dir_, ScreenFile);
  screen::CreateDefaultFile(ScreenData);
}

void TForm1::StartMap() {
  Teh_->StartMap();
}

void TForm1::LoadScreenSettings() {
  ScreenData.Load();
  screen::RepairMainAndPath(ScreenData);
  Teh_->ApplyMainSettings();
  screen::RepairScreens(ScreenData);
  Teh_->ApplyScreenSettings();
}

void TForm1::RefreshDataBase(const std::string& name) {
  // Link thread: the work is done on the main thread, once per burst of
  // refreshes of the same table.
  if (name == "mobphoto") {
    if (!refresh_mob_pending_.exchange(true)) {
      QMetaObject::invokeMethod(
          this,
          [this] {
            refresh_mob_pending_ = false;
            if (PhotoPage != nullptr) PhotoPage->RefreshMobPhoto();
          },
          Qt::QueuedConnection);
    }
  } else if (name == "object") {
    if (!refresh_obj_pending_.exchange(true)) {
      QMetaObject::invokeMethod(
          this,
          [this] {
            refresh_obj_pending_ = false;
            RebuildObjectIndex();
          },
          Qt::QueuedConnection);
    }
  }
}

bool BuildObjectIndex(TBaseClient& obj, int column, std::vector<int32_t>& index) {
  try {
    obj.BeforeStep("object index");
    index.assign(TForm1::kObjectIndexSize, 0);
    TBaseClient::TableLock lock(obj);
    int32_t n = obj.Count();
    for (int32_t i = 1; i <= n; ++i) {
      FieldGFB* f = obj.GetFieldNumber(column, i);
      if (f == nullptr) continue;
      int32_t number = f->GetAsInteger();
      // Numbers outside the index have no entry; their objects are not found.
      if (number < 0 || number >= TForm1::kObjectIndexSize) continue;
      index[static_cast<size_t>(number)] = i;
    }
    return true;
  } catch (const std::bad_alloc&) {
    // Short of memory on the main thread: the index goes, and with it the
    // table, which the link loads again after a pause (as a load that ran
    // short on its own thread); the program carries on without it.
    std::vector<int32_t>().swap(index);
    obj.ReportFailure(TBaseClient::OutOfMemory());
    return false;
  }
}

void TForm1::RebuildObjectIndex() {
  if (NumberObject < 0) return;
  ObjectIndexReady_ = false;
  if (!BuildObjectIndex(*Base_[NumberObject], kObjectNumberColumn, ObjectIndex_)) return;
  ObjectIndexReady_ = true;
  if (Teh_) Teh_->ObjectsChanged();
  // History that waited for the index can be replayed now.
  WakeTimer1();
}

void TForm1::Timer1Timer() {
  if (Teh_) {
    Teh_->Timer1Timer();
  } else if (clientU) {
    std::string msg;
    if (clientU->GetReadJSON(msg)) {
      std::string c = GetValueFromJSON(msg, "$c$");
      if (c == "connected") {
        if (DrawMap1 != nullptr) DrawMap1->SetWorking(true);
      } else if (c == "getfileok") {
        if (PhotoPage != nullptr) PhotoPage->ShowDownloaded(GetValueFromJSON(msg, "name"));
      }
    }
  }
  // History waiting for the object index is no reason to look every 20 ms:
  // the index, once built, wakes the timer.
  const bool more =
      (clientU && clientU->ReadJSONWaiting()) ||
      (!Histories_.empty() && Histories_.front()->REfresh.load() && ObjectIndexReady_.load());
  const int interval = more ? kTimer1Ms : kTimer1IdleMs;
  SetPace(Timer1, interval);
}

void TForm1::WakeTimer1() {
  // One wake in flight is enough: the tick it brings back drains the rest.
  if (timer1_wake_posted_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        timer1_wake_posted_ = false;
        SetPace(Timer1, kTimer1Ms);
      },
      Qt::QueuedConnection);
}

void TForm1::UpdateStatusLine() {
  if (!clientU) return;
  const bool connected = clientU->Connected();
  const bool up = connected && clientU->PasOK();
  // The version is read before the status, so an update in between only
  // brings one more rewrite.
  const StatusLineKey key{clientU.get(), clientU->StatusVersion(), connected, up, plat::Date()};
  if (status_line_key_ == key) return;
  status_line_key_ = key;
  const QString text = ToQ(StatusLineText(clientU->Status(), connected, plat::Now()));
  if (StatusLine->text() != text) StatusLine->setText(text);
  const QString style = up ? QString() : QStringLiteral("color: #C00000;");
  if (StatusLine->styleSheet() != style) StatusLine->setStyleSheet(style);
}

void TForm1::Timer2Timer() {
  UpdateStatusLine();
  NewDayCheck();
  if (Teh_) Teh_->Timer2Timer();
  if (TehList != nullptr) TehList->RefreshTimes();
  if (Teh_ && TimeLine != nullptr) TimeLine->Follow(Teh_->FirstMinute());
}

std::string TForm1::DayHistoryName() {
  return "hx8_" + plat::DateToYmd(plat::Now());
}

void TForm1::DayReportClick() {
  if (Histories_.empty()) return;
  ShowDayReport(this, *Histories_.front(), Base_[NumberObject].get(),
                ObjectIndexReady_.load() ? &ObjectIndex_ : nullptr);
}

void TForm1::NewDayCheck() {
  if (Histories_.empty() || !clientU || !Delivery) return;
  // Once a day's history is found in place, the rest of that day has
  // nothing to look at.
  const double today = plat::Date();
  if (today == day_checked_) return;
  const std::string name = DayHistoryName();
  if (Histories_.front()->Name == name) {
    day_checked_ = today;
    return;
  }
  // The new day's store, served by new delivery hooks: the link thread picks
  // them up at its next pass (SetHooks waits for a pass in progress, so the
  // old hooks are out of use when it returns), gives the store its server
  // folder and asks the server for the new file.
  auto history = std::make_unique<THistory>(name, dir_);
  history->SetOnRefresh([this] { WakeTimer1(); });
  auto delivery = std::make_unique<TDelivery>(&Base_, std::vector<THistory*>{history.get()});
  delivery->MaxHistoryArray = Delivery->MaxHistoryArray;
  clientU->SetHooks(delivery.get());
  Histories_.front()->SetOnRefresh(nullptr);
  retired_history_ = std::move(Histories_.front());
  retired_delivery_ = std::move(Delivery);
  Histories_.front() = std::move(history);
  Delivery = std::move(delivery);
  if (Teh_) Teh_->SetHistory(Histories_.front().get());
  // The page is live again; so is the line.
  if (TimeLine != nullptr) TimeLine->Choose(TTimeLine::kLive);
}

void TForm1::FormActivate() {
  if (DrawMap1 == nullptr) return;
  DrawMap1->RebuildScreen(1);
  DrawMap1->Redraw();
}

void TForm1::FormResize() {
  if (DrawMap1 == nullptr) return;
  DrawMap1->RepaintAll();
  DrawMap1->Redraw();
}

void TForm1::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    FormActivate();
    if (Alert != nullptr) Alert->CardShown();
  }
}

void TForm1::showEvent(QShowEvent* event) {
  // The line says how the link is now from the first paint: what the
  // one-second timer wrote while the log-in was still under way is stale.
  UpdateStatusLine();
  QMainWindow::showEvent(event);
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FormResize();
}

void TForm1::FormDestroy() {
  Timer1->stop();
  Timer2->stop();
  // The screen file is written at every change; once more here so a stop
  // (the window closed or a stop signal) leaves exactly what is on screen.
  if (Teh_ && !ScreenData.Path().empty() && !ScreenData.Save() && clientU)
    clientU->Log("screen file write failed " + ScreenData.Path());
  // No wakes from the link's threads once the window goes.
  for (auto& h : Histories_) h->SetOnRefresh(nullptr);
  if (clientU) {
    clientU->SetOnReadJSON(nullptr);
    clientU->SetOnRefreshDatabase(nullptr);
    clientU->Terminate();
    clientU.reset();
  }
}
