// The login dialog: collects a user name and password, shows the state of the
// connection attempt and the keyboard layout. It checks nothing itself; its
// owner polls `push`.
#pragma once
#include <QWidget>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

class TPasZas : public QWidget {
  Q_OBJECT

 public:
  explicit TPasZas(QWidget* parent = nullptr);

  // 0 nothing pending, 1 submitted, 2 cancelled. The dialog only sets 1 and 2.
  int push = 0;

  // What its owner reads and writes: the two fields, the status line, the
  // address being tried and "Ok".
  QString UserName() const;
  void SetUserName(const QString& text);
  QString Password() const;
  void SetPassword(const QString& text);
  void ClearPassword();
  void FocusUserName();
  void FocusPassword();
  QString StatusText() const;
  void SetStatusText(const QString& text);
  // Rewritten only when it changed.
  void ShowAddress(const QString& address);
  // "Ok" pressed, as a click would (its handler and Pressed() follow).
  void PressOk();
  // "Ok" is disabled from the press until the owner enables it again.
  bool OkEnabled() const;
  void EnableOk();

  // Shows ButtonServer (the dialog grows by its row); idempotent.
  void OfferServerSettings();
  bool ServerSettingsOffered() const;

  void Button1Click();
  void Button2Click();
  void Label2Click();
  void Timer1Timer();
  // The indicator text for the active layout.
  static QString LayoutText();

 signals:
  // ButtonServer was pressed.
  void ServerSettingsRequested();
  // "Ok" or "Отмена" was clicked, with or without a key or mouse event.
  void Pressed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Esc is "Отмена".
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormActivate();

  // The controls, each with its name as its object name (a test finds them by it).
  QLabel* Label1;  // status line
  QLabel* Label2;  // keyboard layout "EN" / "RU" / empty, click switches
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label6;        // the server address being tried, under the buttons
  QLineEdit* MaskEdit1;  // password
  QLineEdit* MaskEdit2;  // user name
  QPushButton* Button1;  // "Ok"
  QPushButton* Button2;  // "Отмена"
  QTimer* Timer1;        // layout indicator refresh
  // "Настройка сервера..." (object name "ServerSettings"), below the rest,
  // shown once OfferServerSettings() is called: the way to the server
  // settings on a first start or when the server does not answer.
  QPushButton* ButtonServer;
  QFrame* panel_;
};
