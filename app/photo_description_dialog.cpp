/*
 * Builds a fixed 520×150 modal dialog with its controls at set positions: a read-only line for the
 * technician's description, an editable one for the operator's, and OK to accept or Cancel to
 * reject. Callers fill the first line with SetTechnicianText and read the second with NewText
 * after the dialog closes.
 */
#include "app/photo_description_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/center.h"
#include "app/qtext.h"

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QW("Описание к фотографии"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(520, 150);
  setModal(true);

  auto* l1 = new QLabel(QW("От техника"), this);
  l1->setGeometry(12, 10, 200, 18);
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setGeometry(12, 28, 496, 22);
  Edit1->setReadOnly(true);

  auto* l2 = new QLabel(QW("Новое"), this);
  l2->setGeometry(12, 56, 200, 18);
  Edit2 = new QLineEdit(this);
  Edit2->setObjectName(QStringLiteral("Edit2"));
  Edit2->setGeometry(12, 74, 496, 22);

  Button1 = new QPushButton(QW("ОК"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(332, 112, 84, 26);
  // As the default button, OK is pressed by Enter in either line.
  Button1->setDefault(true);
  Button2 = new QPushButton(QW("Отмена"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(424, 112, 84, 26);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

void TForm2::SetTechnicianText(const QString& text) {
  Edit1->setText(text);
}

QString TForm2::NewText() const {
  return Edit2->text();
}

// Runs on every show: the dialog is centred again and focus goes to "Новое", whose text is never
// cleared here.
void TForm2::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnScreen(this);
  // A long text from the technician is read from its beginning.
  Edit1->setCursorPosition(0);
  Edit2->setFocus();
}
