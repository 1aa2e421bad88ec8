// The search line of the technicians page (Ctrl+F): over the map's top right
// corner, an edit and the matching objects listed as the operator types.
// Enter or a click on a match centres the current map screen on the object
// at a zoom of at least kMinZoom and marks it for kMarkMs (or until the next
// pick or a new query); an object without coordinates is marked "нет
// координат" and the map stays where it is. Esc closes the line.
//
// The searching itself (app/object_search.h) runs on a thread of its own; its
// newest answer waits in a slot under a lock and a queued call tells the
// window's thread to take it; one overtaken by a newer query is dropped.
#pragma once
#include <QFrame>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/object_search.h"
#include "foundation/mutex.h"

class QLabel;
class QLineEdit;
class QListWidget;
class TBaseClient;
class TDrawMap;

class TObjectSearchBar : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kMinZoom = 16;
  static constexpr int kMarkMs = 8000;
  // Rows of matches shown at once; more scroll.
  static constexpr int kVisibleRows = 8;

  // A child of the map; hidden until Open. numberColumn: the table's object
  // number column (1-based).
  TObjectSearchBar(TDrawMap* map, TBaseClient* objects, int numberColumn);
  // Stops the search thread before the table can go.
  ~TObjectSearchBar() override;

  void Open();
  void Close();
  // The "object" table changed: it is read again (at once while the line is open).
  void ObjectsChanged();
  // Centres on and marks match i of the list.
  void Pick(int i);

  QLineEdit* Line() const { return line_; }
  QListWidget* List() const { return list_; }
  QLabel* Note() const { return note_; }
  const std::vector<objsearch::TObjectMatch>& Matches() const { return matches_; }
  // Answers shown so far (tests wait on it).
  int64_t Answers() const { return answers_; }
  objsearch::TSearchService& Service() { return *service_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Query();
  void Answer(objsearch::TSearchService::TReply reply);
  // The window's thread: the answer waiting in answer_, if any.
  void TakeAnswer();
  void ShowList(bool shown);
  void FitToMap();

  TDrawMap* map_;
  QLineEdit* line_;
  QListWidget* list_;
  QLabel* note_;
  QTimer mark_timer_;
  std::vector<objsearch::TObjectMatch> matches_;
  uint64_t asked_ = 0;  // the newest query's number
  int64_t answers_ = 0;
  svc::Mutex answer_mu_;
  // The search thread's newest answer not yet taken (a newer one replaces it).
  std::optional<objsearch::TSearchService::TReply> answer_ GUARDED_BY(answer_mu_);
  std::unique_ptr<objsearch::TSearchService> service_;
};
