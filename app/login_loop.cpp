#include "app/login_loop.h"

#include <QApplication>
#include <QEventLoop>
#include <QLocale>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "app/login_dialog.h"
#include "app/qtext.h"
#include "app/server_dialog.h"
#include "app/setup_ini.h"
#include "app/splash.h"
#include "app/stop_signals.h"
#include "platform/clock.h"

namespace {
constexpr int64_t kNoAnswerMs = 5000;  // "00:00:05"

// The folder of the user's setup.ini, ending in '/'.
std::string WorkFolderOf(const TSetupIni& ini) {
  const std::string& p = ini.path();
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}
}  // namespace

namespace {

QString SizeText(int64_t bytes) {
  constexpr int64_t kMb = 1024 * 1024;
  if (bytes < kMb) return QString::number((bytes + 1023) / 1024) + QW(" КБ");
  return QLocale().toString(static_cast<double>(bytes) / kMb, 'f', 1) + QW(" МБ");
}

}  // namespace

QString TLoginLoop::LoadingText(const TLoadState& s, const std::string& load_base_name) {
  if (!s.problem.empty() && s.size == 0) return ToQ(s.problem);
  QString text = QW("Загрузка базы - ") + ToQ(s.table.empty() ? load_base_name : s.table);
  if (s.table.empty()) return text;
  if (s.count > 1)
    text += QW(" (") + QString::number(s.index) + QW(" из ") + QString::number(s.count) + QW(")");
  if (s.size > 0) text += QW(": ") + SizeText(s.received) + QW(" из ") + SizeText(s.size);
  return text;
}

TLoginLink LoginLinkOf(TLink& link, const TBaseList* tables) {
  TLoginLink l;
  l.State = [&link] { return link.State(); };
  l.SetConnect = [&link](bool on) { link.SetConnect(on); };
  l.SetConnectTime = [&link](int64_t ms) { link.SetConnectTime(ms); };
  l.SetAD = [&link](bool on) { link.SetAD(on); };
  l.SetConnected = [&link](bool on) { link.SetConnected(on); };
  l.SetCredentials = [&link](const std::string& u, const std::string& p) {
    link.SetCredentials(u, p);
  };
  l.LoadBaseName = [&link] { return link.LoadBaseName(); };
  l.Address = [&link] { return link.Status().Where(); };
  l.SetOnChange = [&link](std::function<void()> f) { link.SetOnStateChange(std::move(f)); };
  if (tables != nullptr) {
    // Names now, on this thread: during the load the link holds a table's
    // lock for as long as it reads the table file.
    std::vector<std::pair<TBaseClient*, std::string>> names;
    for (const auto& t : *tables) names.emplace_back(t.get(), t->NameTable());
    l.LoadState = [&link, names] {
      TLoadState s;
      s.count = static_cast<int>(names.size());
      for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].first->FlagLoadData()) continue;
        s.table = names[i].second;
        s.index = static_cast<int>(i) + 1;
        break;
      }
      const TLink::TReceiveProgress p = link.ReceiveProgress();
      s.received = p.received;
      s.size = p.size;
      s.problem = link.Status().LoadProblem;
      return s;
    };
  }
  return l;
}

TLoginLoop::TLoginLoop(TLoginLink link, TSetupIni& ini, int64_t now_ms, const TLoginCarry* carry)
    : link_(std::move(link)),
      ini_(ini),
      dialog_(std::make_unique<TPasZas>()),
      splash_(std::make_unique<TSplash>()),
      attempt_start_(now_ms) {
  // Esc on the splash is "Отмена" too.
  QObject::connect(splash_.get(), &TSplash::Cancelled, dialog_.get(), &TPasZas::Button2Click);
  QObject::connect(dialog_.get(), &TPasZas::ServerSettingsRequested, dialog_.get(),
                   [this] { OpenServerSettings(); });
  // A press that comes without a key or mouse event (assistive technology,
  // a script) is looked at at once too, not at the loop's next timer.
  QObject::connect(dialog_.get(), &TPasZas::Pressed, dialog_.get(), [this] {
    if (wake_) wake_();
  });
  names_server_ = ini_.NamesServer();
  // Nothing names a server: the first start of a workstation the office has
  // not set up. The way to the settings is there from the start.
  if (!names_server_) dialog_->OfferServerSettings();
  std::string user = carry != nullptr && !carry->user.empty() ? carry->user : ini_.UserDefault();
  dialog_->SetUserName(ToQ(user));
  dialog_->show();
  dialog_->activateWindow();
  if (!user.empty()) {
    dialog_->FocusPassword();
  } else {
    dialog_->FocusUserName();
  }
  // Unattended log-in for measurements and scripted runs only: SVCDESK_USER
  // and SVCDESK_PASSWORD fill in the dialog and press "Ok" once (a refusal
  // leaves the dialog to the operator). The password leaves the environment
  // at once so nothing started later inherits it.
  const char* env_user = std::getenv("SVCDESK_USER");
  const char* env_password = std::getenv("SVCDESK_PASSWORD");
  if (carry != nullptr && carry->submit) {
    // New server settings: the attempt the operator had started goes on at once.
    dialog_->SetPassword(ToQ(carry->password));
    dialog_->PressOk();
  } else if (env_user != nullptr && env_password != nullptr) {
    dialog_->SetUserName(QString::fromLocal8Bit(env_user));
    dialog_->SetPassword(QString::fromLocal8Bit(env_password));
    unsetenv("SVCDESK_PASSWORD");
    dialog_->PressOk();
  }
}

TLoginLoop::~TLoginLoop() = default;

void TLoginLoop::OpenServerSettings() {
  if (server_dialog_ && server_dialog_->isVisible()) {
    server_dialog_->raise();
    server_dialog_->activateWindow();
    return;
  }
  server_dialog_ = std::make_unique<TServerDialog>(ini_, link_.PortKey, WorkFolderOf(ini_));
  // Not exec(): the loop's passes go on around it, without a nested loop.
  server_dialog_->setWindowModality(Qt::ApplicationModal);
  QObject::connect(server_dialog_.get(), &QDialog::accepted, dialog_.get(), [this] {
    server_changed_ = true;
    if (wake_) wake_();
  });
  server_dialog_->show();
  server_dialog_->raise();
  server_dialog_->activateWindow();
}

int64_t TLoginLoop::OfferAt() const {
  if (dialog_->ServerSettingsOffered() || no_answer_since_ < 0) return -1;
  return no_answer_since_ + kOfferAfterMs;
}

TLoginLoop::Result TLoginLoop::Step(int64_t now_ms) {
  TPasZas& d = *dialog_;
  if (d.push == 1) {
    d.push = 0;
    std::string user = FromQ(d.UserName());
    link_.SetCredentials(user, FromQ(d.Password()));
    link_.SetConnectTime(0);
    link_.SetConnect(true);
    attempt_start_ = now_ms;
    d.SetStatusText(QW("Соединение..."));
    ini_.WriteUserDefault(user);
    submitted_ = true;
    no_answer_since_ = -1;
  }
  // A stop signal ends the log-in as "Отмена" does.
  if (d.push == 2 || TStopSignals::StopRequested()) return kCancelled;
  if (server_changed_) {
    carry_.user = FromQ(d.UserName());
    carry_.password = FromQ(d.Password());
    // Submitted and not refused: the attempt goes on with the new settings.
    carry_.submit = submitted_ && !d.OkEnabled();
    d.hide();
    return kServerChanged;
  }
  if (link_.Address && link_.State().Connect) {
    const QString where = ToQ(link_.Address());
    d.ShowAddress(where);
  }
  bool connected = link_.State().Connected;
  if (!connected && now_ms - attempt_start_ > kNoAnswerMs &&
      d.StatusText() == QW("Соединение...")) {
    d.SetStatusText(QW("Нет связи"));
    no_answer_since_ = now_ms;
  }
  if (connected || d.StatusText() != QW("Нет связи")) no_answer_since_ = -1;
  if (no_answer_since_ >= 0 && now_ms - no_answer_since_ >= kOfferAfterMs) d.OfferServerSettings();
  if (connected && link_.State().PasOK) {
    if (splash_->isHidden()) {
      PlaceSplash();
      splash_->show();
      // The dialog stays in front and keeps the keyboard: "Отмена" and Esc.
      d.raise();
      d.activateWindow();
    }
    TLoadState state = link_.LoadState ? link_.LoadState() : TLoadState();
    QString text = LoadingText(state, link_.LoadBaseName());
    int percent =
        state.size > 0
            ? static_cast<int>(std::min<int64_t>(state.received, state.size) * 100 / state.size)
            : 0;
    if (splash_->SetProgress(text, percent)) {
      splash_->repaint();
      QApplication::processEvents();
    }
  }
  // The link raises DatabaseLoad for an instant at acceptance before it knows
  // that tables are to load: only a state that holds across two passes counts.
  const TLinkState flags = link_.State();
  bool loaded = flags.Connected && flags.DatabaseLoad;
  bool settled = loaded && loaded_last_pass_;
  loaded_last_pass_ = loaded;
  if (settled) {
    d.hide();
    splash_->hide();
    return kLoaded;
  }
  if (link_.State().AD && d.StatusText() != QW("Доступ запрещен")) {
    d.SetStatusText(QW("Доступ запрещен"));
    d.ClearPassword();
    d.EnableOk();
    d.push = 0;
    link_.SetAD(false);
    link_.SetConnect(false);
    link_.SetConnected(false);
  }
  return kRunning;
}

void TLoginLoop::PlaceSplash() {
  QScreen* screen =
      dialog_->screen() != nullptr ? dialog_->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QSize ss = splash_->frameGeometry().size();
  const QSize ds = dialog_->frameGeometry().size();
  constexpr int kGap = 8;
  // The two one above the other, centred together; on a screen too low for
  // both the dialog keeps to the bottom edge, in front of the splash.
  const int top = area.y() + std::max(0, (area.height() - ss.height() - kGap - ds.height()) / 2);
  splash_->move(area.x() + (area.width() - ss.width()) / 2, top);
  const int dy = std::min(top + ss.height() + kGap, area.y() + area.height() - ds.height());
  dialog_->move(area.x() + (area.width() - ds.width()) / 2, dy);
}

int64_t TLoginLoop::NoAnswerAt() const {
  return attempt_start_ + kNoAnswerMs + 1;
}

namespace {

// Calls f for every key and mouse-button event and window close in the
// program: whatever the operator does may have pressed a button.
class InputWatch : public QObject {
 public:
  explicit InputWatch(std::function<void()> f) : f_(std::move(f)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::Close:
        f_();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  std::function<void()> f_;
};

// The splash's progress while a table loads, and the second look that
// confirms a loaded state.
constexpr int kProgressMs = 100;
constexpr int kSettleMs = 20;
// Without notices from the link its flags are looked at this often.
constexpr int kPollMs = 50;

}  // namespace

bool GetPassword(const TLoginLink& link, TSetupIni& ini) {
  return RunLogin(link, ini, nullptr) == TLoginLoop::kLoaded;
}

TLoginLoop::Result RunLogin(const TLoginLink& link, TSetupIni& ini, TLoginCarry* carry) {
  TLoginLoop loop(link, ini, plat::TickMs(), carry);
  QEventLoop events;
  QObject context;  // the link's notices and the timer go to it; gone with the call
  QTimer timer;
  timer.setSingleShot(true);
  TLoginLoop::Result r = TLoginLoop::kRunning;
  bool queued = false, inPass = false, again = false;
  std::function<void()> pass;
  auto soon = [&] {
    if (queued) return;
    queued = true;
    QTimer::singleShot(0, &context, [&] { pass(); });
  };
  pass = [&] {
    queued = false;
    if (inPass) {
      // Step draws the splash and lets events through: look again after it.
      again = true;
      return;
    }
    inPass = true;
    const int64_t now = plat::TickMs();
    r = loop.Step(now);
    inPass = false;
    if (r != TLoginLoop::kRunning) {
      events.quit();
      return;
    }
    int64_t wait = -1;
    if (!loop.Splash()->isHidden()) wait = kProgressMs;
    const TLinkState state = link.State();
    if (state.Connected && state.DatabaseLoad) wait = kSettleMs;
    if (!state.Connected && loop.NoAnswerAt() > now) {
      const int64_t due = loop.NoAnswerAt() - now;
      wait = wait < 0 ? due : std::min(wait, due);
    }
    if (loop.OfferAt() >= 0) {
      const int64_t due = std::max<int64_t>(0, loop.OfferAt() - now);
      wait = wait < 0 ? due : std::min(wait, due);
    }
    if (!link.SetOnChange) wait = wait < 0 ? kPollMs : std::min<int64_t>(wait, kPollMs);
    if (wait >= 0)
      timer.start(static_cast<int>(wait));
    else
      timer.stop();
    if (again) {
      again = false;
      soon();
    }
  };
  QObject::connect(&timer, &QTimer::timeout, &context, [&] { pass(); });
  loop.SetOnWake([&] { soon(); });
  InputWatch input([&] { soon(); });
  qApp->installEventFilter(&input);
  if (link.SetOnChange)
    link.SetOnChange([&context, &soon] {
      QMetaObject::invokeMethod(
          &context, [&soon] { soon(); }, Qt::QueuedConnection);
    });
  soon();
  events.exec();
  if (link.SetOnChange) link.SetOnChange(nullptr);
  qApp->removeEventFilter(&input);
  loop.SetOnWake(nullptr);
  if (carry != nullptr) *carry = r == TLoginLoop::kServerChanged ? loop.Carry() : TLoginCarry();
  return r;
}

bool GetPassword(TLink& link, TSetupIni& ini, const TBaseList* tables) {
  return GetPassword(LoginLinkOf(link, tables), ini);
}
