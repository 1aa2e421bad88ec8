// The photo review page: the photos technicians sent ("mobphoto"), the card
// of the object each belongs to, the photo itself, and the three ways of
// disposing of a sending (into the object's photos, into its remarks, away).
// Every change leaves as a command through the tables and comes back as a
// table update; downloads and uploads go through the link's queue.
#pragma once
#include <QImage>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/new_sendings.h"
#include "foundation/bytes.h"
#include "tables/base_client.h"

class QAction;
class QLabel;
class QMenu;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;
class TForm2;
class TPhotoImage;
class TPhotoViewer;
class TPhotoWorker;
class TStringGrid;

class TPhotoPage : public QWidget {
  Q_OBJECT

 public:
  struct Tables {
    TBaseClient* object = nullptr;
    TBaseClient* mobphoto = nullptr;
    TBaseClient* photo = nullptr;
    TBaseClient* zamech = nullptr;
  };
  // Puts a text on the link's outgoing queue; false when the queue refused it.
  using TPutSoob = std::function<bool(const std::string&)>;
  // dir: the working folder ending in '/'; caption: the label under the left
  // button that counts the records.
  TPhotoPage(const Tables& tables, TPutSoob soob, QLabel* caption, std::string dir,
             QWidget* parent = nullptr);
  // Waits for the photo work under way.
  ~TPhotoPage() override;

  void SetForm2(TForm2* f) { form2_ = f; }

  // Rebuilds the list from "mobphoto" (skipped while that table is mid-edit).
  void RefreshMobPhoto();
  // Shows a downloaded photo (temp/<name>) and deletes the file; a missing or
  // unreadable file changes nothing. The file is read and decoded off the main
  // thread; the picture appears when that is done, unless the operator has
  // moved on by then.
  void ShowDownloaded(const std::string& name);
  // The photo of the selected file row at full size in a window of its own.
  void OpenViewer();
  // The viewer, null until first opened.
  TPhotoViewer* Viewer() const { return viewer_; }

  // Puts the sending with this n_abs on the card (its row selected and in
  // view); false when it is not listed.
  bool SelectSending(int32_t n_abs);
  // The n_abs of the sending on the card, -1 when none.
  int32_t ShownSending() const { return shown_nabs_; }
  // Raised after each rebuild of the list with the table's sendings, whether
  // the table's content is complete, and the table files it has loaded.
  std::function<void(const std::vector<TSendingRow>&, bool loaded, int64_t loads)> OnListed;
  // Raised when the card shows a sending.
  std::function<void()> OnCardShown;

  // The page's context menu and its switch of the new-sending announcements.
  QMenu* PopupMenu() const { return popup_; }
  QAction* NotifyItem() const { return notify_item_; }
  void SetNotifyOn(bool on);
  std::function<void(bool on)> OnNotifySwitch;

  // Raised when a decoded picture went on screen, and when a turn's message
  // was offered to the queue (queued or refused).
  std::function<void()> OnPictureShown;
  std::function<void(bool queued)> OnTurnOffered;

  // What the page holds now, read-only: the listed sendings (visible
  // positions of "mobphoto" in display order), the n_abs of the card's object
  // (-1 when none), the card's file list as the table gives it, and its files.
  struct State {
    const std::vector<int32_t>& MobPhotoIdx;
    int32_t n_absObj;
    const std::string& filenameg;
    const std::vector<std::string>& PhotoIdx;
  };
  State PageState() const { return {MobPhotoIdx, n_absObj, filenameg, PhotoIdx}; }

  // The file list of a sending: every part before a comma, and the last part
  // only when it names a ".jpg".
  static std::vector<std::string> SplitFileList(const std::string& filename);
  // The list without its k-th (1-based) of m parts.
  static std::string RemoveFromFileList(const std::string& filename, int k, int m);
  // The quarter turn of a picture: +90 counter-clockwise, -90 clockwise.
  static QImage Turn(const QImage& image, int degrees);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Enter opens the viewer.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The controls, each with its name as its object name (a test finds them
  // by it), and what the operator's use of them calls.
  TStringGrid* StringGrid1;
  TStringGrid* StringGrid2;
  QLineEdit* Edit1;  // Номер
  QLineEdit* Edit2;  // Наименование
  QLineEdit* Edit3;  // Город
  QLineEdit* Edit4;  // Район
  QLineEdit* Edit5;  // Адрес
  QLineEdit* Edit6;  // Техник
  QLineEdit* Edit7;  // Описание
  QPushButton* BitBtn1;
  QPushButton* BitBtn2;
  QPushButton* BitBtn3;
  QPushButton* BitBtn4;
  QPushButton* BitBtn5;
  QPushButton* BitBtn6;
  TPhotoImage* Image1;
  QToolButton* StretchBtn;  // the photo stretched to its area, or not
  QToolButton* ViewBtn;     // the photo full size in the viewer
  void StringGrid1SelectCell(int row);
  void StringGrid2SelectCell(int row);
  void BitBtn1Click();
  void BitBtn2Click();
  void BitBtn3Click();
  void BitBtn4Click();
  void BitBtn5Click();
  void BitBtn6Click();
  void Image1DblClick();

  // Page state.
  std::vector<int32_t> MobPhotoIdx;  // visible positions of "mobphoto" in display order
  int32_t n_absObj = -1;
  std::string filenameg;
  std::vector<std::string> PhotoIdx;

  // The sending an action acts on, as the card shows it when the operator
  // presses the button. A modal box or dialog runs a nested event loop in which
  // the list may be rebuilt, so nothing is read from the grid after it.
  struct Sending {
    int32_t n_abs = -1;
    std::string filename;
    std::string card[7];
    std::vector<std::string> files;
    int32_t n_absObj = -1;
  };
  // The sending on the card; false when there is none.
  bool TakeShown(Sending& s) const;
  // Makes the sending current again when it is still there with the same file
  // list and object number and runs `act` with "mobphoto" locked; otherwise
  // tells the operator that nothing was done and returns false.
  bool Reacquire(const Sending& s, const std::function<void()>& act);
  void Turn(int degrees);
  // The server name of the file row selected now, empty when none.
  std::string SelectedFile() const;
  // The turn buttons work only on a picture of the selected file.
  void UpdateTurnButtons();
  // Makes the sending of grid row `row` the current "mobphoto" record, also
  // when the table was rebuilt since the list was made; false when it is gone.
  // Call with the table locked.
  bool MakeCurrent(int row);
  QString Grid1Text(int col, int row);
  QString Grid2Text(int col, int row) const;
  void SetCaption();
  void ClearCard();

  Tables t_;
  TPutSoob soob_;
  QLabel* caption_;
  std::string dir_;
  TForm2* form2_ = nullptr;
  // n_abs of each listed sending, to find it again after a rebuild.
  std::vector<int32_t> mob_nabs_;
  // n_abs of the sending on the card, -1 when none.
  int32_t shown_nabs_ = -1;
  // The card as Windows-1251 texts: Номер, Наименование, Город, Район, Адрес,
  // Техник, Описание.
  std::string card_[7];
  // Downloads asked for (local name, server name), and the server file the
  // picture on screen came from (empty when unknown).
  struct Request {
    std::string local, server;
    // Turns queued for the server up to the request: a download asked for
    // before a turn of the same file may bring the file as it was before it.
    uint64_t turns_queued;
  };
  std::vector<Request> requested_;
  std::string shown_nameinserv_;

  // The photo on screen as the server holds it: the file as downloaded, and
  // the quarter turns (counter-clockwise) the operator gave it since. A turn
  // is made from the file as downloaded, so turns add up without loss.
  struct TShown {
    std::string nameinserv;
    int32_t nabs = -1;  // the sending it belongs to
    std::shared_ptr<const Bytes> jpeg;
    int turns = 0;         // as on screen
    int server_turns = 0;  // as last queued for the server
    int in_flight = 0;     // turns being made on the worker
  };
  std::shared_ptr<TShown> shown_;
  uint64_t turns_queued_ = 0;

  // Counts selections of a file row: a decode asked for under another count
  // is for a photo the operator has left. Read by the worker.
  std::atomic<uint64_t> select_gen_{0};
  // Counts the viewer's decodes: only the last one asked for is made and shown.
  std::atomic<uint64_t> viewer_gen_{0};
  std::unique_ptr<TPhotoWorker> decoder_;
  std::unique_ptr<TPhotoWorker> turner_;
  QTimer* redecode_ = nullptr;
  TPhotoViewer* viewer_ = nullptr;
  QMenu* popup_ = nullptr;
  QAction* notify_item_ = nullptr;

  void ShowDecoded(uint64_t gen, const std::shared_ptr<TShown>& shown, const QImage& image,
                   QSize full);
  // A new copy of the picture on screen at the size it is drawn now.
  void Redecode();
  void StartTurn(const std::shared_ptr<TShown>& s);
  void TurnDone(const std::shared_ptr<TShown>& s, int total, const std::string& text, bool made);
  // The viewer follows the selected file row; file_changed: another file.
  void UpdateViewer(bool file_changed);
  void ViewerStep(int delta);
  // The list's width: its columns' given widths in this font, but no more
  // than about half the page; the description column takes what is left.
  void LayOutGrids();
};
