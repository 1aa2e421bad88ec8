/*
 * Builds the login dialog as a fixed-size frameless window: a teal border around an inner panel of
 * labels, two fields and buttons. It records the operator's choice in push (1 on Ok or Enter, 2 on
 * Отмена, Esc or a window-manager close) for its owner to read, and checks nothing itself. A
 * half-second timer, the show event and regained activation keep the layout indicator in step with
 * the system's keyboard layout. Clicking the indicator switches between the two known layouts.
 * OfferServerSettings grows the window by one row to reveal a hidden button.
 */
#include "app/login_dialog.h"

#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/center.h"
#include "app/qtext.h"
#include "app/wincolor.h"
#include "platform/keyboard.h"

namespace {
const char kLayoutEn[] = "00000409";
const char kLayoutRu[] = "00000419";
// The window is 14 px larger than the panel each way, so a 7 px teal border shows on every side
// (234 = 220 + 2 × 7).
constexpr int kPanelHeight = 134;
// The height added to both window and panel when the server-settings row is revealed.
constexpr int kServerRow = 24;
}  // namespace

TPasZas::TPasZas(QWidget* parent) : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setWindowTitle(QW("Введите пароль"));
  setFixedSize(234, kPanelHeight + 14);
  setAutoFillBackground(true);
  QPalette frame = palette();
  frame.setColor(QPalette::Window, WinColor(wincolor::kTeal));
  setPalette(frame);

  panel_ = new QFrame(this);
  QFrame* panel = panel_;
  panel->setGeometry(7, 7, 220, kPanelHeight);
  panel->setAutoFillBackground(true);
  QPalette pp = panel->palette();
  pp.setColor(QPalette::Window, WinColor(wincolor::kLoginPanel));
  pp.setColor(QPalette::WindowText, WinColor(wincolor::kBlack));
  panel->setPalette(pp);

  Label5 = new QLabel(QW("Введите"), panel);
  Label5->setObjectName(QStringLiteral("Label5"));
  Label5->setGeometry(0, 2, 220, 20);
  Label5->setAlignment(Qt::AlignCenter);
  QFont heading("Tahoma");
  heading.setPixelSize(16);
  Label5->setFont(heading);

  Label4 = new QLabel(QW("Имя"), panel);
  Label4->setObjectName(QStringLiteral("Label4"));
  Label4->setGeometry(10, 27, 50, 18);
  MaskEdit2 = new QLineEdit(panel);
  MaskEdit2->setObjectName(QStringLiteral("MaskEdit2"));
  MaskEdit2->setGeometry(62, 25, 124, 20);
  MaskEdit2->setFrame(false);

  Label2 = new QLabel(QStringLiteral("EN"), panel);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setGeometry(190, 27, 26, 18);
  Label2->setAlignment(Qt::AlignCenter);
  Label2->setCursor(Qt::PointingHandCursor);
  // A label has no click signal, so eventFilter turns its mouse release into Label2Click.
  Label2->installEventFilter(this);

  Label3 = new QLabel(QW("Пароль"), panel);
  Label3->setObjectName(QStringLiteral("Label3"));
  Label3->setGeometry(10, 51, 50, 18);
  MaskEdit1 = new QLineEdit(panel);
  MaskEdit1->setObjectName(QStringLiteral("MaskEdit1"));
  MaskEdit1->setGeometry(62, 49, 124, 20);
  MaskEdit1->setFrame(false);
  MaskEdit1->setEchoMode(QLineEdit::Password);
  // Character code 42 makes the password echo as '*' whatever the style's default mask is.
  MaskEdit1->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));

  Label1 = new QLabel(panel);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(0, 72, 220, 16);
  Label1->setAlignment(Qt::AlignCenter);
  // Translucent so the panel's colour shows through behind the status text.
  Label1->setAttribute(Qt::WA_TranslucentBackground);

  Label6 = new QLabel(panel);
  Label6->setObjectName(QStringLiteral("Label6"));
  Label6->setGeometry(0, 118, 220, 14);
  Label6->setAlignment(Qt::AlignCenter);
  Label6->setAttribute(Qt::WA_TranslucentBackground);
  QFont small = Label6->font();
  small.setPixelSize(10);
  Label6->setFont(small);

  Button1 = new QPushButton(QStringLiteral("Ok"), panel);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(28, 92, 78, 24);
  Button2 = new QPushButton(QW("Отмена"), panel);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(114, 92, 78, 24);
  connect(Button1, &QPushButton::clicked, this, &TPasZas::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TPasZas::Button2Click);
  // Qt calls slots in connection order, so listeners of Pressed run after Button1Click or
  // Button2Click has already set push.
  connect(Button1, &QPushButton::clicked, this, &TPasZas::Pressed);
  connect(Button2, &QPushButton::clicked, this, &TPasZas::Pressed);

  ButtonServer = new QPushButton(QW("Настройка сервера..."), panel);
  ButtonServer->setObjectName(QStringLiteral("ServerSettings"));
  // Placed just below the panel's original height, so it lies outside the panel until
  // OfferServerSettings grows it.
  ButtonServer->setGeometry(28, kPanelHeight + 2, 164, 20);
  ButtonServer->setFlat(true);
  ButtonServer->setCursor(Qt::PointingHandCursor);
  // ServerSettingsOffered reads this hidden state, so it must start hidden.
  ButtonServer->hide();
  connect(ButtonServer, &QPushButton::clicked, this, &TPasZas::ServerSettingsRequested);

  // Both fields share the Enter handler.
  MaskEdit2->installEventFilter(this);
  MaskEdit1->installEventFilter(this);
  setTabOrder(MaskEdit2, MaskEdit1);
  setTabOrder(MaskEdit1, Button1);
  setTabOrder(Button1, Button2);
  setTabOrder(Button2, ButtonServer);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(500);
  connect(Timer1, &QTimer::timeout, this, &TPasZas::Timer1Timer);
  Timer1->start();

  push = 0;
  CenterOnScreen(this);
}

QString TPasZas::LayoutText() {
  std::string id = plat::ActiveKeyboardLayout();
  // Any other layout id gives an empty indicator, and Label2Click then switches nothing.
  if (id == kLayoutEn) return QStringLiteral("EN");
  if (id == kLayoutRu) return QStringLiteral("RU");
  return QString();
}

void TPasZas::FormActivate() {
  Label2->setText(LayoutText());
}

QString TPasZas::UserName() const {
  return MaskEdit2->text();
}

void TPasZas::SetUserName(const QString& text) {
  MaskEdit2->setText(text);
}

QString TPasZas::Password() const {
  return MaskEdit1->text();
}

void TPasZas::SetPassword(const QString& text) {
  MaskEdit1->setText(text);
}

void TPasZas::ClearPassword() {
  MaskEdit1->clear();
}

void TPasZas::FocusUserName() {
  MaskEdit2->setFocus();
}

void TPasZas::FocusPassword() {
  MaskEdit1->setFocus();
}

QString TPasZas::StatusText() const {
  return Label1->text();
}

void TPasZas::SetStatusText(const QString& text) {
  Label1->setText(text);
}

void TPasZas::ShowAddress(const QString& address) {
  // Skips identical text so the owner can call this on every pass without extra repaints.
  if (Label6->text() != address) Label6->setText(address);
}

void TPasZas::PressOk() {
  Button1->click();
}

bool TPasZas::OkEnabled() const {
  return Button1->isEnabled();
}

void TPasZas::EnableOk() {
  Button1->setEnabled(true);
}

void TPasZas::OfferServerSettings() {
  if (ServerSettingsOffered()) return;
  // With the row, the window is 134 + 24 + 14 = 172 px high and the panel 158 px, which uncovers
  // the button at y 136.
  setFixedSize(234, kPanelHeight + kServerRow + 14);
  panel_->resize(220, kPanelHeight + kServerRow);
  ButtonServer->show();
}

bool TPasZas::ServerSettingsOffered() const {
  // isHidden, not isVisible, so the answer stays true while the dialog itself is hidden.
  return !ButtonServer->isHidden();
}

void TPasZas::Button1Click() {
  // Stays disabled until the owner calls EnableOk, which the owner does after a refusal.
  Button1->setEnabled(false);
  Label1->setText(QW("Соединение"));
  push = 1;
  // Paints the disabled button and the status text at once instead of at the next event-loop
  // paint.
  repaint();
}

void TPasZas::Button2Click() {
  push = 2;
}

void TPasZas::Label2Click() {
  if (Label2->text() == QLatin1String("EN")) {
    plat::ActivateKeyboardLayout(kLayoutRu);
  } else if (Label2->text() == QLatin1String("RU")) {
    plat::ActivateKeyboardLayout(kLayoutEn);
  }
  // The indicator is read back from the system rather than assumed, so a failed switch shows the
  // real layout.
  Label2->setText(LayoutText());
}

void TPasZas::Timer1Timer() {
  QString text = LayoutText();
  // Compared first so the 500 ms refresh repaints only on a real change.
  if (Label2->text() != text) Label2->setText(text);
}

bool TPasZas::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Label2 && event->type() == QEvent::MouseButtonRelease) {
    Label2Click();
    return true;
  }
  if ((watched == MaskEdit1 || watched == MaskEdit2) && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Enter disables and repaints Ok itself; unlike a click, this path does not emit Pressed.
      Button1->setEnabled(false);
      Button1->repaint();
      Button1Click();
      // The key is consumed so the field does not also handle Enter.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TPasZas::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    Button2Click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TPasZas::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FormActivate();
}

void TPasZas::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Refreshes on regaining focus, since the layout may have changed in another window; the timer
  // covers the rest.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TPasZas::closeEvent(QCloseEvent* event) {
  // The dialog has no close button; a close from the window manager counts as "Отмена".
  if (event->spontaneous()) {
    // The window stays open and push becomes 2; a close() from code is not spontaneous and goes
    // through normally.
    event->ignore();
    push = 2;
    return;
  }
  QWidget::closeEvent(event);
}
