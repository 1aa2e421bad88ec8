// The main window: owns the server link, the replicated tables, the day's
// history store, the screen settings and the map for the life of the program,
// and wires them together at creation. Two pages: the photo review page and
// the technicians page with the map. The photo workstation (svcphoto) is the
// same window with the photo page alone.
#pragma once
#include <QDBusConnection>
#include <QMainWindow>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/login_loop.h"
#include "records/records.h"
#include "tables/base_client.h"

class TLink;
class QLabel;
class QStackedWidget;
class QTimer;
class QToolButton;
class TDrawMap;
class THistory;
class TForm2;
class TPhotoPage;
class TSendingsAlert;
class TSetupIni;
class TDelivery;
class TTehList;
class TTehPage;
class TTimeLine;
class QFrame;

// The object index: for each object number its visible position in `obj`
// (0: none), read from the number column `column`. Short of memory it is left
// empty, the failure is reported on the table (its link loads it again later)
// and false returned.
bool BuildObjectIndex(TBaseClient& obj, int column, std::vector<int32_t>& index);

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  enum class Kind { Desk, Photo };
  // The client-kind identifier the workstation logs in with.
  static const char* const kClientId;
  static constexpr int kObjectIndexSize = 1000000;

  explicit TForm1(Kind kind = Kind::Desk, QWidget* parent = nullptr);
  ~TForm1() override;

  // The creation handler: configuration, tables, history, link, map, screen
  // settings, then the login. False when the operator cancelled the login
  // (the program is then to end) or saved new server settings (ServerChanged).
  bool FormCreate();
  // As FormCreate without the login, for a caller that logs in itself.
  void FormCreateBeforeLogin();
  void SetForm2(TForm2* f);

  // Raised by the link on its own thread.
  void RefreshDataBase(const std::string& name);
  // The object index rebuild (main thread).
  void RebuildObjectIndex();
  // Timer1 ticks every kTimer1Ms while the link has queued messages or the
  // history has news for the replay; otherwise it waits, and the link wakes it
  // (WakeTimer1, from any thread) when it queues one or the history changes.
  static constexpr int kTimer1Ms = 20;
  static constexpr int kTimer1IdleMs = 1000;
  void Timer1Timer();
  void WakeTimer1();
  void Timer2Timer();
  // Rewrites the status line from the link's state (every Timer2 tick).
  void UpdateStatusLine();
  // At local midnight the day's history becomes the new day's, as a start
  // would name it (the replay starts empty); Timer2 looks once a second.
  void NewDayCheck();
  void SpeedButton1Click();
  void SpeedButton2Click();
  // "Отчёт за день" on the technicians page.
  void DayReportClick();
  // The window forward on the photo page with the first of these sendings
  // still listed on the card (none listed: as it was).
  void ShowSendings(const std::vector<int32_t>& n_abs);
  // The operator has the photo page in front of him: the window active and
  // the page up.
  bool LookingAtPhotos() const;

  Kind kind() const { return kind_; }

  // The working folder, ending in '/', and the server's address and port
  // as setup.ini gives them.
  const std::string& dir() const { return dir_; }
  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  // The replicated tables, in the order they were registered.
  const TBaseList& Base() const { return Base_; }
  // The registered table of that name; null when there is none.
  TBaseClient* Table(const std::string& name) const;
  // The server link (clientU); null before FormCreate.
  TLink* Link() const { return clientU.get(); }
  // The link's hooks for Base and Histories; new ones come with a new day.
  TDelivery* DeliveryHooks() const { return Delivery.get(); }
  // The history stores handed to the link: the day's one in svcdesk, none
  // in the photo workstation.
  const std::vector<std::unique_ptr<THistory>>& Histories() const { return Histories_; }
  // For each object number its position in "object" (0: none); to be read
  // only once ObjectIndexReady.
  const std::vector<int32_t>& ObjectIndex() const { return ObjectIndex_; }
  bool ObjectIndexReady() const { return ObjectIndexReady_.load(); }
  // What the window does with the map (svcdesk only).
  TTehPage* Teh() const { return Teh_.get(); }

  // Lines for the link's log about how the program started (working folder,
  // scrambler table), written once the link exists.
  void SetStartNotes(std::vector<std::string> notes) { StartNotes = std::move(notes); }
  // The login's carry-over: given in before FormCreate, and after a FormCreate
  // that ended with ServerChanged (the operator saved new server settings:
  // the caller makes a new window for them) what the operator had typed.
  void SetLoginCarry(const TLoginCarry& carry) { LoginCarry_ = carry; }
  const TLoginCarry& LoginCarry() const { return LoginCarry_; }
  bool ServerChanged() const { return ServerChanged_; }

  // The bus the desktop notifications go to (looked up at the first one);
  // the session bus unless set otherwise.
  void SetNotifyBus(std::function<QDBusConnection()> bus) { NotifyBus = std::move(bus); }

  // The map on the technicians page; null in the photo workstation.
  TDrawMap* Map() const { return DrawMap1; }

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The controls, each with its name as its object name (a test finds them
  // by it); those of the technicians page are made only in svcdesk.
  QToolButton* SpeedButton1;
  QToolButton* SpeedButton2 = nullptr;
  QLabel* Label2;            // "Фотографии" and the count
  QLabel* Label3 = nullptr;  // "Техники"
  QStackedWidget* Notebook1;
  TPhotoPage* PhotoPage = nullptr;  // page "Default"
  QWidget* TehPage = nullptr;       // page "teh"
  QFrame* TehPanel = nullptr;
  TTehList* TehList = nullptr;  // the day's technicians, in TehPanel
  TDrawMap* DrawMap1 = nullptr;
  TTimeLine* TimeLine = nullptr;  // below the map: the technicians at a past minute
  // New sendings announced; made with the photo page.
  TSendingsAlert* Alert = nullptr;
  QTimer* Timer1;
  QTimer* Timer2;
  QLabel* StatusLine;  // the link's state, always in view

  std::string dir_;  // working folder, ending in '/'
  std::string host_;
  uint16_t port_ = 0;
  TBaseList Base_;
  int32_t NumberObject = -1, NumberMobPhoto = -1, NumberPhoto = -1, NumberZamech = -1;
  std::unique_ptr<TLink> clientU;
  std::unique_ptr<TDelivery> Delivery;  // the link's hooks for Base and Histories
  std::vector<std::unique_ptr<THistory>> Histories_;
  std::vector<std::string> StartNotes;
  TLoginCarry LoginCarry_;
  bool ServerChanged_ = false;
  // The object index and whether it is built (the technicians page waits).
  std::vector<int32_t> ObjectIndex_;
  std::atomic<bool> ObjectIndexReady_{false};
  std::unique_ptr<TTehPage> Teh_;

  std::function<QDBusConnection()> NotifyBus = [] { return QDBusConnection::sessionBus(); };

  // The screen-settings file (setup.ini's DefaultScreen) and its record sets.
  std::string ScreenFile;
  TGFDataS ScreenData;

  void BuildControls();
  void PrepareMap(TSetupIni& ini);
  void PrepareScreenSettings(TSetupIni& ini);
  void StartMap();
  void LoadScreenSettings();
  void FormActivate();
  void FormResize();
  void FormDestroy();
  void MakeAlert(const TSetupIni& ini);
  // The title with the number of unreviewed sendings in front (0: none).
  void ShowUnreviewed(int count);
  // "hx8_" and the local date: the day's history.
  static std::string DayHistoryName();

  Kind kind_;
  QString title_;
  std::atomic<bool> refresh_mob_pending_{false};
  std::atomic<bool> refresh_obj_pending_{false};
  bool created_ = false;
  std::atomic<bool> timer1_wake_posted_{false};
  // What the status line was last written from: it is rewritten only when
  // the link's status, its flags or the date moved on (the text shows times
  // of other days with their date).
  struct StatusLineKey {
    const void* link = nullptr;
    uint64_t version = 0;
    bool connected = false, up = false;
    double day = 0;
    bool operator==(const StatusLineKey&) const = default;
  };
  std::optional<StatusLineKey> status_line_key_;  // none before the first write
  double day_checked_ = -1;                       // the date NewDayCheck last found its history for
  // The previous day's history and delivery hooks: the link thread may still
  // be in a pass with them when the day changes; they go at the next change.
  std::unique_ptr<THistory> retired_history_;
  std::unique_ptr<TDelivery> retired_delivery_;
};
