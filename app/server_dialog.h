// The server settings, offered from the login dialog when no setup.ini names a
// server or the server has not answered for a while: the addresses, the port
// and the scrambler table file (with its fingerprint, as the log shows it).
// Saving writes them into the user's own setup.ini.
#pragma once
#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;
class TSetupIni;

class TServerDialog : public QDialog {
  Q_OBJECT

 public:
  // port_key: "PortU" or "Port", the program's key. dir: the working folder,
  // ending in '/', in which a relative table name is taken.
  TServerDialog(TSetupIni& ini, std::string port_key, std::string dir, QWidget* parent = nullptr);

  QLineEdit* Address;
  QSpinBox* Port;
  QLineEdit* TableFile;
  QToolButton* Browse;
  QLabel* Fingerprint;
  QLabel* Problem;
  QPushButton* Save;
  QPushButton* Cancel;

  // Checks the fields and writes them; false (and the reason shown) when the
  // address is empty, the table file is not a table, or the file cannot be
  // written.
  bool SaveClick();
  void BrowseClick();
  // The fingerprint line for the file now in TableFile.
  void ShowFingerprint();

 private:
  // The table file as the file system names it (UTF-8 path), empty when none.
  std::string TablePath() const;
  bool CheckTable(std::string& fingerprint, std::string& reason) const;

  TSetupIni& ini_;
  std::string port_key_;
  std::string dir_;
};
