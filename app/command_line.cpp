/*
 * Parses the command line of both program kinds before any application object exists and turns it
 * into a TCommandLine: either text to print with an exit code (help, version, errors) or the
 * settings to start with. QCommandLineParser does the parsing. Qt's own options are registered as
 * hidden options, so they pass without complaint and stay in the argument list for Qt. The help is
 * assembled here from a description, the working-folder and settings notes, and an option table
 * whose descriptions are word-wrapped by character count. The desk kind also takes a day report
 * with an optional date and a CSV or PDF target.
 */
#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDate>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#ifndef SVCDESK_SYSTEM_SETUP
// The system-wide settings path shown in the help; a build may define the macro to change it.
#define SVCDESK_SYSTEM_SETUP "/etc/svcdesk/setup.ini"
#endif

namespace {

// Qt's own options that take a value (QGuiApplication, QApplication, xcb), and
// the ones that do not. They are passed on to Qt untouched.
const char* const kQtValueOptions[] = {"platform",      "platformpluginpath",
                                       "platformtheme", "plugin",
                                       "qmljsdebugger", "qwindowgeometry",
                                       "qwindowicon",   "qwindowtitle",
                                       "session",       "display",
                                       "geometry",      "style",
                                       "stylesheet",    "name",
                                       "title",         "visual",
                                       "ncols",         "cmap"};
// Flag options are registered without a value name, so the parser does not take the next argument
// as their value.
const char* const kQtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// The help's opening paragraph, which differs between the desk kind and the photo kind.
std::string Description(TForm1::Kind kind) {
  if (kind == TForm1::Kind::Desk) {
    return "The technical-service workstation of the \"КПО Тамир 8\" suite: the photos\n"
           "technicians send from the field and the technicians of the day on the map.\n";
  }
  return "The photo workstation of the \"КПО Тамир 8\" suite: the photos technicians\n"
         "send from the field, moved into the objects' photos or remarks, or deleted.\n";
}

// The desk kind names its port key PortU and adds the cache, screen-settings and map keys and the
// tile folder, none of which the photo kind shows.
std::string WorkingFolderText(TForm1::Kind kind) {
  const std::string name = ProgramName(kind);
  std::string text =
      "The working folder: --workdir DIR; else the current folder when it holds\n"
      "setup.ini; else the program's own data folder $XDG_DATA_HOME/" +
      name +
      "\n"
      "(~/.local/share/" +
      name +
      "), made with mode 0700. One program per working\n"
      "folder: a second start brings the running program's window forward and\n"
      "ends.\n"
      "\n"
      "Settings: " SVCDESK_SYSTEM_SETUP
      " gives the office's defaults, the working\n"
      "folder's setup.ini overrides them key by key; the program writes only into\n"
      "the latter. The log says where the server settings came from.\n"
      "  [ServerHost]\n"
      "  Address=127.0.0.1     server addresses or host names separated by \",\"\n";
  if (kind == TForm1::Kind::Desk) {
    text += "  PortU=9010            UDP port\n";
  } else {
    text += "  Port=9010             UDP port\n";
  }
  text +=
      "  ScramblerTable=       the site's scrambler table file (256 bytes, or 256\n"
      "                        integers as text); default: the built-in table\n"
      "  [Main]\n";
  if (kind == TForm1::Kind::Desk) {
    text +=
        "  Cache=                tile cache prefix (default: cache, so cache0/ ...)\n"
        "  DefaultScreen=        screen-settings file (default: default.scr)\n";
  }
  text +=
      "  UserDefault=          last user name, kept by the program\n"
      "  Notify=1              new photos announced (desktop notification, tray\n"
      "                        icon, count in the title); kept by the program\n";
  if (kind == TForm1::Kind::Desk) {
    text +=
        "  [Map]\n"
        "  LabelsApart=0         map labels placed apart (1), kept by the program\n";
  }
  text += "\nFolders under the working folder: temp, logs, dd8";
  text += kind == TForm1::Kind::Desk ? ", cache0 (the map's tiles).\n" : ".\n";
  text += "\nSIGTERM, SIGINT and SIGHUP end the program as closing its window does.\n";
  return text;
}

// Words of `text` on lines of at most `width` columns (UTF-8 counted by
// characters), every line after the first indented by `indent`.
std::string Wrap(const std::string& text, size_t first_column, size_t indent, size_t width) {
  std::string out, line;
  size_t column = first_column;
  // Counts characters by skipping UTF-8 continuation bytes (10xxxxxx): a five-letter Cyrillic word
  // is ten bytes but five columns.
  auto columns = [](const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
      if ((c & 0xC0) != 0x80) ++n;
    return n;
  };
  size_t pos = 0;
  while (pos < text.size()) {
    // Words are split at each single space; the last word runs to the end of the text.
    size_t space = text.find(' ', pos);
    if (space == std::string::npos) space = text.size();
    const std::string word = text.substr(pos, space - pos);
    pos = space + 1;
    const size_t w = columns(word);
    // A word moves to a new line only when the current line already holds one, so a word wider
    // than the limit stands alone on its line, unbroken.
    if (!line.empty() && column + 1 + w > width) {
      out += line + "\n" + std::string(indent, ' ');
      line.clear();
      column = indent;
    }
    if (!line.empty()) {
      line += ' ';
      ++column;
    }
    line += word;
    column += w;
  }
  // The last line gets no newline; the caller adds it.
  return out + line;
}

// The options as the help lists them: names, value, description.
std::string OptionsText(const std::vector<QCommandLineOption>& options) {
  constexpr size_t kWidth = 80;
  std::vector<std::pair<std::string, std::string>> rows;
  size_t width = 0;
  for (const QCommandLineOption& o : options) {
    // Qt's own options are left out here; the help mentions them in one line at the end.
    if (o.flags() & QCommandLineOption::HiddenFromHelp) continue;
    std::string names;
    for (const QString& n : o.names()) {
      if (!names.empty()) names += ", ";
      // One-letter names get one dash and longer names two, e.g. "-h, --help".
      names += (n.size() == 1 ? "-" : "--") + n.toStdString();
    }
    if (!o.valueName().isEmpty()) names += " " + o.valueName().toStdString();
    width = std::max(width, names.size());
    rows.emplace_back(names, o.description().toStdString());
  }
  std::string text = "Options:\n";
  // Example: the widest entry, "--state-dump FILE", is 17 characters, so every description starts
  // at column 21, and its wrapped lines are indented to 21 within 80 columns.
  const size_t column = 2 + width + 2;
  for (const auto& [names, what] : rows) {
    text += "  " + names + std::string(width - names.size() + 2, ' ') +
            Wrap(what, column, column, kWidth) + "\n";
  }
  text += "  Qt's own options (-platform, -style, ...) are passed to Qt.\n";
  return text;
}

// The option as the user typed it ("--frobnicate", "-x"), not Qt's bare name.
std::string AsWritten(const QStringList& args, const QString& option) {
  // Skips the program path and stops at "--", after which everything is positional.
  for (const QString& a : args.mid(1)) {
    if (a == QLatin1String("--")) break;
    QString bare = a;
    while (bare.startsWith(u'-')) bare.remove(0, 1);
    // Qt reports the name without dashes or value, so "-x=1" is compared as "x" but reported as
    // "-x".
    bare = bare.section(u'=', 0, 0);
    if (a.startsWith(u'-') && bare == option) return a.section(u'=', 0, 0).toStdString();
  }
  // When the name is not found among the arguments, it is shown with two dashes.
  return "--" + option.toStdString();
}

}  // namespace

const char* ProgramName(TForm1::Kind kind) {
  return kind == TForm1::Kind::Desk ? "svcdesk" : "svcphoto";
}

QStringList ArgumentList(int argc, char** argv) {
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  return args;
}

TCommandLine ParseCommandLine(const QStringList& args, TForm1::Kind kind) {
  const std::string name = ProgramName(kind);
  const QCommandLineOption help({"h", "help"}, "show this text and exit");
  const QCommandLineOption version("version", "show the version and exit");
  const QCommandLineOption state_dump(
      "state-dump",
      kind == TForm1::Kind::Desk
          ? "rewrite FILE every 2 seconds with a JSON snapshot of the link, the tables and "
            "the technicians (for support)"
          : "rewrite FILE every 2 seconds with a JSON snapshot of the link and the tables "
            "(for support)",
      "FILE");
  const QCommandLineOption workdir("workdir", "the working folder (made when missing)", "DIR");
  std::vector<QCommandLineOption> options = {help, version, state_dump, workdir};
  const QCommandLineOption day_report(
      "day-report",
      "print the day report per technician for the date (yyyy-mm-dd, default today) from the "
      "history the working folder holds, and exit; no server and no display needed");
  const QCommandLineOption csv("csv", "with --day-report: write it to FILE as CSV instead", "FILE");
  const QCommandLineOption pdf("pdf", "with --day-report: write it to FILE as PDF instead", "FILE");
  if (kind == TForm1::Kind::Desk) {
    options.push_back(day_report);
    options.push_back(csv);
    options.push_back(pdf);
  }
  // Every option from this index on is one of Qt's. The hidden flag is set before the options are
  // added to the parser, because the parser keeps its own copies.
  const size_t own_options = options.size();
  for (const char* o : kQtValueOptions) {
    // The value name makes the parser take the next argument as the value, as in "-platform xcb".
    options.emplace_back(QString::fromLatin1(o), QString(), QStringLiteral("value"));
  }
  for (const char* o : kQtFlagOptions) options.emplace_back(QString::fromLatin1(o));
  for (size_t i = own_options; i < options.size(); ++i) {
    options[i].setFlags(QCommandLineOption::HiddenFromHelp);
  }

  QCommandLineParser parser;
  // Qt's options are single-dash words ("-platform xcb"), not bundled letters.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  for (const QCommandLineOption& o : options) parser.addOption(o);

  TCommandLine out;
  // Every error ends with exit code 2, the program name and a pointer to --help. The lambda
  // returns the filled result, so callers can return it directly.
  auto fail = [&](const std::string& why) {
    out.exit_code = 2;
    out.output = name + ": " + why + "\nTry \"" + name + " --help\" for the options.\n";
    return out;
  };
  // QCommandLineParser treats the first argument as the program path, so an empty list gets the
  // program name in its place.
  const QStringList list = args.isEmpty() ? QStringList{QString::fromStdString(name)} : args;
  if (!parser.parse(list)) {
    // An unknown option is named as the user typed it, e.g. "unknown option -x".
    if (!parser.unknownOptionNames().isEmpty()) {
      return fail("unknown option " + AsWritten(list, parser.unknownOptionNames().first()));
    }
    // Qt's text, in the form of our other messages: "missing value after '--state-dump'".
    QString why = parser.errorText();
    // Qt's trailing full stop is dropped and its first letter lowered.
    if (why.endsWith(u'.')) why.chop(1);
    if (!why.isEmpty()) why[0] = why[0].toLower();
    return fail(why.toStdString());
  }
  // Help is checked before version, so with both only the help is printed. Either one returns
  // before the positional arguments and option values are checked.
  if (parser.isSet(help)) {
    out.exit_code = 0;
    std::string usage = "Usage: " + name + " [options]\n";
    if (kind == TForm1::Kind::Desk) {
      usage += "       " + name + " --day-report [yyyy-mm-dd] [--csv FILE | --pdf FILE]\n";
    }
    out.output = usage + "\n" + Description(kind) + "\n" + WorkingFolderText(kind) + "\n" +
                 OptionsText(options);
    return out;
  }
  if (parser.isSet(version)) {
    out.exit_code = 0;
    out.output = name + " " + SVCDESK_VERSION + "\n";
    return out;
  }
  QStringList positional = parser.positionalArguments();
  // Only the desk kind registers these options; for the photo kind --day-report, --csv and --pdf
  // already failed above as unknown options.
  if (kind == TForm1::Kind::Desk && parser.isSet(day_report)) {
    out.day_report = true;
    // The date is the first positional argument; any further ones are caught below as unexpected.
    if (!positional.isEmpty()) {
      const QString text = positional.takeFirst();
      const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
      // The date must be valid and exactly ten characters long; it is then kept in the compact
      // form, so yyyy-mm-dd becomes yyyymmdd.
      if (!date.isValid() || text.size() != 10) {
        return fail("--day-report needs a date as yyyy-mm-dd, not " + text.toStdString());
      }
      out.report_date = date.toString(QStringLiteral("yyyyMMdd")).toStdString();
    }
    if (parser.isSet(csv) && parser.isSet(pdf)) return fail("--csv and --pdf go one at a time");
    if (parser.isSet(csv)) {
      // File names are converted to the local 8-bit encoding; an empty value is refused.
      out.report_csv = parser.value(csv).toLocal8Bit().toStdString();
      if (out.report_csv.empty()) return fail("--csv needs a file name");
    }
    if (parser.isSet(pdf)) {
      out.report_pdf = parser.value(pdf).toLocal8Bit().toStdString();
      if (out.report_pdf.empty()) return fail("--pdf needs a file name");
    }
  } else if (kind == TForm1::Kind::Desk && (parser.isSet(csv) || parser.isSet(pdf))) {
    // Without --day-report, --csv or --pdf alone is an error rather than being ignored.
    return fail(std::string(parser.isSet(csv) ? "--csv" : "--pdf") + " goes with --day-report");
  }
  // Any positional argument left over, on either kind, is an error.
  if (!positional.isEmpty()) {
    return fail("unexpected argument " + positional.first().toStdString());
  }
  if (parser.isSet(state_dump)) {
    out.state_dump = parser.value(state_dump).toLocal8Bit().toStdString();
    if (out.state_dump.empty()) return fail("--state-dump needs a file name");
    // Where the command was typed: the program moves to its working folder
    // before the first snapshot.
    std::error_code ec;
    // If the path cannot be made absolute, the name is kept as given.
    const std::filesystem::path whole = std::filesystem::absolute(out.state_dump, ec);
    if (!ec) out.state_dump = whole.string();
  }
  if (parser.isSet(workdir)) {
    out.workdir = parser.value(workdir).toLocal8Bit().toStdString();
    if (out.workdir.empty()) return fail("--workdir needs a folder");
  }
  return out;
}
