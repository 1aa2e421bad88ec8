// "Описание к фотографии": the technician's description and the operator's own,
// asked before photos move into the object's photos. "Новое" keeps its text
// from one use to the next.
#pragma once
#include <QDialog>

class QLineEdit;
class QPushButton;

class TForm2 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);

  // "От техника": the technician's description the dialog opens with.
  void SetTechnicianText(const QString& text);
  // "Новое": what the operator typed (kept from one use to the next).
  QString NewText() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The controls, each with its name as its object name (a test finds them by it).
  QLineEdit* Edit1;      // "От техника", read-only
  QLineEdit* Edit2;      // "Новое"
  QPushButton* Button1;  // "ОК"
  QPushButton* Button2;  // "Отмена"
};
