/*
 * Sends Qt's own messages, besides Qt's usual output, to a sink the program sets, as single
 * Windows-1251 lines. InstallQtMessageLog puts Handle in place once and keeps the handler it
 * replaced. SetQtMessageSink may be called before or after installing it, and at any time after.
 * Handle passes warnings, critical and info messages raised on the main thread to the sink, and
 * then every message to the previous handler.
 */
#include "app/qt_log.h"

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>
#include <atomic>
#include <mutex>

#include "platform/text1251.h"

namespace {

std::mutex g_lock;
std::function<void(const std::string&)> g_sink;  // guarded by g_lock
// Atomic because Handle reads it from whatever thread raised the message, without taking the lock.
std::atomic<QtMessageHandler> g_previous{nullptr};
bool g_installed = false;  // guarded by g_lock

void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  // Qt's default output first: a fatal message aborts inside it.
  if (type != QtFatalMsg && type != QtDebugMsg) {
    const bool main_thread = QCoreApplication::instance() &&
                             QThread::currentThread() == QCoreApplication::instance()->thread();
    // A copy is taken under the lock and called outside it. A sink that itself logs through Qt, or
    // calls SetQtMessageSink, then does not try to take the mutex again.
    std::function<void(const std::string&)> sink;
    if (main_thread) {
      std::lock_guard<std::mutex> lock(g_lock);
      sink = g_sink;
    }
    if (sink) {
      sink(QtMessageLine(type, context.category ? context.category : "", text.toStdString()));
    }
  }
  if (QtMessageHandler previous = g_previous.load()) previous(type, context, text);
}

}  // namespace

std::string QtMessageLine(int type, const std::string& category, const std::string& utf8) {
  const char* kind = "info";
  switch (type) {
    case QtDebugMsg:
      kind = "debug";
      break;
    case QtWarningMsg:
      kind = "warning";
      break;
    case QtCriticalMsg:
      kind = "critical";
      break;
    case QtFatalMsg:
      kind = "fatal";
      break;
    default:
      break;
  }
  std::string line = std::string("qt ") + kind + ": " + plat::Utf8ToCp1251(utf8);
  // For example, a warning "x" in category "qt.network" gives "qt warning: x (qt.network)". In
  // category "default" or with no category it gives "qt warning: x".
  if (!category.empty() && category != "default") line += " (" + category + ")";
  return line;
}

void InstallQtMessageLog() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_installed) return;
  g_installed = true;
  // Installing Handle a second time would make g_previous point at Handle itself, and each message
  // would then recurse without end.
  g_previous = qInstallMessageHandler(Handle);
}

void SetQtMessageSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_sink = std::move(sink);
}
