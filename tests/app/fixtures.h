// Helpers of the window tests: a fresh working folder, tables filled from
// rows of texts, and answering the modal boxes the windows put up.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/login_dialog.h"
#include "app/main_window.h"
#include "app/photo_image.h"
#include "app/photo_page.h"
#include "app/qtext.h"
#include "app/sendings_alert.h"
#include "app/string_grid.h"
#include "app/teh_list.h"
#include "map/drawmap.h"
#include "platform/regional.h"
#include "tables/base_client.h"
#include "tests/support/qt_wait.h"
#include "tests/support/temp_folder.h"

namespace apptest {

inline QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// Runs the event loop until done() or the timeout (real time) passes.
inline testing::AssertionResult WaitFor(const std::function<bool()>& done, int timeout_ms) {
  return testsupport::WaitUntilQt(done, timeout_ms);
}

// Runs the test body in a working folder of its own (the program's working
// folder is the current directory).
class WorkDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Regional r;
    plat::SetRegional(r);
    old_ = std::filesystem::current_path();
    dir_ = testsupport::FreshDir("app");
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::string Dir() const { return dir_.string() + "/"; }
  std::filesystem::path dir_;

 private:
  std::filesystem::path old_;
};

// A column of a test table: integer (1), fixed text of `size` bytes (2) or
// seconds since 2000-01-01 (8).
struct Col {
  std::string name;
  uint8_t type;
  int32_t size;
};

// Replaces the table's content: the columns n_abs and p_d, then `cols`; each
// row gives n_abs followed by one text per column (Windows-1251).
inline void FillTable(TBaseClient& t, const std::vector<Col>& cols,
                      const std::vector<std::vector<std::string>>& rows) {
  TBaseClient::TableLock lock(t);
  t.Clear();
  std::vector<Col> all = {{"n_abs", 1, 4}, {"p_d", 3, 1}};
  all.insert(all.end(), cols.begin(), cols.end());
  for (size_t c = 0; c < all.size(); ++c) {
    Stru_NetFields d;
    d.n_abs = static_cast<int32_t>(c + 1);
    d.name = all[c].name;
    d.TypeField = all[c].type;
    d.Size = all[c].size;
    t.AddField(d);
  }
  for (size_t c = 0; c < all.size(); ++c) {
    Stru_Column& f = t.Col(t.GetFieldNumber(static_cast<int>(c) + 1));
    f.Load = true;
    for (const auto& row : rows) {
      std::string v = c == 0 ? row[0] : c == 1 ? "0" : row[c - 1];
      switch (all[c].type) {
        case 1:
          f.Data.DataInteger.push_back(std::stoi(v));
          break;
        case 3:
          f.Data.DataByte.push_back(static_cast<uint8_t>(std::stoi(v)));
          break;
        case 8:
          f.Data.DataCardinal.push_back(static_cast<uint32_t>(std::stoul(v)));
          break;
        case 2: {
          std::string field(static_cast<size_t>(all[c].size), '\0');
          size_t n = std::min(v.size(), field.size() - 1);
          field[0] = static_cast<char>(n);
          field.replace(1, n, v.substr(0, n));
          f.Data.DataByte.insert(f.Data.DataByte.end(), field.begin(), field.end());
          break;
        }
      }
    }
  }
  t.SetCountRecord(static_cast<int32_t>(rows.size()));
  t.RefreshData();
}

// The photo sendings table ("mobphoto") with the columns the photo page reads;
// each row: n_abs, r_dt, number, technik, desc, zam, filename.
inline void FillMobPhoto(TBaseClient& t, const std::vector<std::vector<std::string>>& rows) {
  FillTable(t,
            {{"r_dt", 8, 4},
             {"number", 1, 4},
             {"technik", 2, 31},
             {"desc", 2, 61},
             {"zam", 2, 2},
             {"filename", 2, 255}},
            rows);
}

// A control of a window by its object name, the way a GUI test reaches it;
// null when the window has none of that name and type.
template <class W>
W* FindChild(const QWidget& window, const char* name) {
  return window.findChild<W*>(QString::fromLatin1(name));
}

// The same, for a control the window must have: throws (failing the test)
// when it has none.
template <class W>
W* Child(const QWidget& window, const char* name) {
  W* w = FindChild<W>(window, name);
  if (w == nullptr) throw std::runtime_error(std::string("no control named ") + name);
  return w;
}

// The photo page's controls, found by their names.
struct PhotoPageControls {
  explicit PhotoPageControls(const QWidget& page)
      : StringGrid1(Child<TStringGrid>(page, "StringGrid1")),
        StringGrid2(Child<TStringGrid>(page, "StringGrid2")),
        Edit1(Child<QLineEdit>(page, "Edit1")),
        Edit2(Child<QLineEdit>(page, "Edit2")),
        Edit3(Child<QLineEdit>(page, "Edit3")),
        Edit4(Child<QLineEdit>(page, "Edit4")),
        Edit5(Child<QLineEdit>(page, "Edit5")),
        Edit6(Child<QLineEdit>(page, "Edit6")),
        Edit7(Child<QLineEdit>(page, "Edit7")),
        BitBtn1(Child<QPushButton>(page, "BitBtn1")),
        BitBtn2(Child<QPushButton>(page, "BitBtn2")),
        BitBtn3(Child<QPushButton>(page, "BitBtn3")),
        BitBtn4(Child<QPushButton>(page, "BitBtn4")),
        BitBtn5(Child<QPushButton>(page, "BitBtn5")),
        BitBtn6(Child<QPushButton>(page, "BitBtn6")),
        Image1(Child<TPhotoImage>(page, "Image1")) {}
  TStringGrid* StringGrid1;
  TStringGrid* StringGrid2;
  QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5, *Edit6, *Edit7;
  QPushButton *BitBtn1, *BitBtn2, *BitBtn3, *BitBtn4, *BitBtn5, *BitBtn6;
  TPhotoImage* Image1;
};

// The main window's controls, found by their names once FormCreate (or
// FormCreateBeforeLogin) has made its pages; those of the technicians page
// are null in the photo workstation.
struct FormControls {
  explicit FormControls(const QWidget& form)
      : SpeedButton1(Child<QToolButton>(form, "SpeedButton1")),
        SpeedButton2(FindChild<QToolButton>(form, "SpeedButton2")),
        Label2(Child<QLabel>(form, "Label2")),
        Notebook1(Child<QStackedWidget>(form, "Notebook1")),
        PhotoPage(Child<TPhotoPage>(form, "Default")),
        TehPage(FindChild<QWidget>(form, "teh")),
        TehPanel(FindChild<QFrame>(form, "TehPanel")),
        TehList(FindChild<TTehList>(form, "TehList")),
        DrawMap1(FindChild<TDrawMap>(form, "DrawMap1")),
        Alert(Child<TSendingsAlert>(form, "Alert")),
        Timer1(Child<QTimer>(form, "Timer1")),
        StatusLine(Child<QLabel>(form, "StatusLine")) {}
  QToolButton *SpeedButton1, *SpeedButton2;
  QLabel* Label2;
  QStackedWidget* Notebook1;
  TPhotoPage* PhotoPage;  // page "Default"
  QWidget* TehPage;       // page "teh"
  QFrame* TehPanel;
  TTehList* TehList;
  TDrawMap* DrawMap1;
  TSendingsAlert* Alert;
  QTimer* Timer1;
  QLabel* StatusLine;
};

// The log-in dialog's controls, found by their names.
struct LoginControls {
  explicit LoginControls(const QWidget& dialog)
      : Label1(Child<QLabel>(dialog, "Label1")),
        Label2(Child<QLabel>(dialog, "Label2")),
        Label5(Child<QLabel>(dialog, "Label5")),
        Label6(Child<QLabel>(dialog, "Label6")),
        MaskEdit1(Child<QLineEdit>(dialog, "MaskEdit1")),
        MaskEdit2(Child<QLineEdit>(dialog, "MaskEdit2")),
        Button1(Child<QPushButton>(dialog, "Button1")),
        Button2(Child<QPushButton>(dialog, "Button2")),
        ButtonServer(Child<QPushButton>(dialog, "ServerSettings")) {}
  QLabel *Label1, *Label2, *Label5, *Label6;
  QLineEdit* MaskEdit1;  // password
  QLineEdit* MaskEdit2;  // user name
  QPushButton *Button1, *Button2, *ButtonServer;
};

// The photo description dialog's controls, found by their names.
struct Form2Controls {
  explicit Form2Controls(const QWidget& dialog)
      : Edit1(Child<QLineEdit>(dialog, "Edit1")),
        Edit2(Child<QLineEdit>(dialog, "Edit2")),
        Button1(Child<QPushButton>(dialog, "Button1")),
        Button2(Child<QPushButton>(dialog, "Button2")) {}
  QLineEdit* Edit1;  // "От техника"
  QLineEdit* Edit2;  // "Новое"
  QPushButton *Button1, *Button2;
};

// The window's FormCreate with the log-in dialog filled in as demo / demo and
// "Ok" pressed as soon as it shows; `answered` says whether it showed. A log-in
// that never finishes is cancelled after 30 s rather than hanging the test.
inline bool CreateLoggedInAsDemo(TForm1& form, bool& answered) {
  answered = false;
  QTimer login;
  QObject::connect(&login, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* d = qobject_cast<TPasZas*>(w);
      if (d == nullptr || !d->isVisible() || answered) continue;
      const LoginControls ui(*d);
      ui.MaskEdit2->setText(QStringLiteral("demo"));
      ui.MaskEdit1->setText(QStringLiteral("demo"));
      ui.Button1->click();
      answered = true;
    }
  });
  login.start(50);
  QTimer give_up;
  give_up.setSingleShot(true);
  QObject::connect(&give_up, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<TPasZas*>(w)) LoginControls(*d).Button2->click();
  });
  give_up.start(30000);
  const bool created = form.FormCreate();
  give_up.stop();
  login.stop();
  return created;
}

// The operator's click on a grid row (1-based, below the header row), scrolled
// into view first; it raises SelectCell only when the row changes, as a click does.
inline void ClickRow(TStringGrid& g, int row) {
  const QModelIndex cell = g.model()->index(row - 1, 1);
  g.scrollTo(cell);
  QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, g.visualRect(cell).center());
}

// What a modal box showed, and which button answered it.
struct BoxSeen {
  QString title;
  QString text;
  bool shown = false;
};

// The answerers still waiting for their box.
inline std::vector<QTimer*>& PendingAnswerers() {
  static std::vector<QTimer*> timers;
  return timers;
}

// Runs `act` on the next modal widget that `fits` once it is up.
inline void AnswerNextModalIf(std::function<bool(QWidget*)> fits,
                              std::function<void(QWidget*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  PendingAnswerers().push_back(timer);
  QObject::connect(timer, &QTimer::timeout, [timer, fits, act] {
    QWidget* w = QApplication::activeModalWidget();
    if (w == nullptr || !fits(w)) return;
    timer->stop();
    timer->deleteLater();
    auto& pending = PendingAnswerers();
    pending.erase(std::remove(pending.begin(), pending.end(), timer), pending.end());
    act(w);
  });
  timer->start();
}

inline void AnswerNextModal(std::function<void(QWidget*)> act) {
  AnswerNextModalIf([](QWidget*) { return true; }, std::move(act));
}

// Drops the answerers whose box never came, so they answer no later one.
inline void CancelAnswerers() {
  for (QTimer* t : PendingAnswerers()) delete t;
  PendingAnswerers().clear();
}

// Answers the next message box with `button` once it is up.
inline void AnswerNextBox(QMessageBox::StandardButton button, BoxSeen* seen) {
  AnswerNextModalIf([](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
                    [button, seen](QWidget* w) {
                      auto* box = static_cast<QMessageBox*>(w);
                      seen->title = box->windowTitle();
                      seen->text = box->text();
                      seen->shown = true;
                      box->button(button)->click();
                    });
}

// Answers the next modal dialog with `act` once it is up.
inline void AnswerNextDialog(std::function<void(QDialog*)> act) {
  AnswerNextModalIf([](QWidget* w) { return qobject_cast<QDialog*>(w) != nullptr; },
                    [act](QWidget* w) { act(static_cast<QDialog*>(w)); });
}

}  // namespace apptest
