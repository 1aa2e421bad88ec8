// The photo review page on tables filled by the test: list order and texts,
// the card, colours, and the exact texts each action puts on the link's queue.
#include "app/photo_page.h"

#include <QBuffer>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <algorithm>

#include "app/photo_description_dialog.h"
#include "app/photo_image.h"
#include "app/photo_image_viewer.h"
#include "app/string_grid.h"
#include "app/wincolor.h"
#include "fixtures.h"
#include "foundation/json.h"
#include "platform/crypto.h"
#include "platform/files.h"

using apptest::AnswerNextBox;
using apptest::AnswerNextDialog;
using apptest::BoxSeen;
using apptest::Col;
using apptest::FillTable;

namespace {

using apptest::U;
std::string C(const char* utf8) {
  return plat::Utf8ToCp1251(utf8);
}

class PhotoPageTest : public apptest::WorkDirTest {
 protected:
  void SetUp() override {
    WorkDirTest::SetUp();
    for (const char* name : {"object", "mobphoto", "photo", "zamech"}) {
      CreateBaseMain(list, name, "", false, Dir());
    }
    FillTable(*list[0],
              {{"name", 2, 41},
               {"addrcity", 2, 31},
               {"addrnp", 2, 31},
               {"address", 2, 61},
               {"number", 1, 4}},
              {{"500", C("Магазин"), C("Москва"), C("Центр"), C("ул. Ленина 1"), "15"},
               {"501", C("Склад"), C("Москва"), C("Север"), C("пр. Мира 2"), "16"}});
    FillMob({{"11", "100000", "15", C("Петров"), C("Дверь"), "1", "photo\\a.jpg,photo\\b.jpg"},
             {"12", "200000", "99", C("Сидоров"), C("Окно"), "0", "photo\\c.jpg,photo\\d.txt"},
             {"13", "100000", "16", C("Иванов"), C("Антенна"), "", "x.jpg,y.jpg,z.jpg"}});
    FillTable(*list[2], {{"numobj", 1, 4}, {"file", 2, 101}, {"desc", 2, 101}}, {});
    FillTable(*list[3],
              {{"number", 1, 4},
               {"name", 2, 41},
               {"address", 2, 61},
               {"city", 2, 31},
               {"addrnp", 2, 31},
               {"tech", 2, 31},
               {"zam", 2, 61},
               {"photo", 2, 255}},
              {});
    for (auto& t : list) {
      t->SetOnNetDataSend9([this](TBaseClient*, const std::string& text) { sent.push_back(text); });
    }
    caption = std::make_unique<QLabel>();
    page = std::make_unique<TPhotoPage>(
        TPhotoPage::Tables{list[0].get(), list[1].get(), list[2].get(), list[3].get()},
        [this](const std::string& text) {
          // The queue refuses the uploads while the test says it is full.
          if (queue_full && GetValueFromJSON(text, "$c$") == "putfilebase64") return false;
          sent.push_back(text);
          return true;
        },
        caption.get(), Dir());
    form2 = std::make_unique<TForm2>();
    form2ui = std::make_unique<apptest::Form2Controls>(*form2);
    ui = std::make_unique<apptest::PhotoPageControls>(*page);
    page->SetForm2(form2.get());
    page->resize(1390, 860);
    page->show();
    page->RefreshMobPhoto();
  }
  void TearDown() override {
    ui.reset();
    page.reset();
    form2ui.reset();
    form2.reset();
    caption.reset();
    list.clear();
    WorkDirTest::TearDown();
  }
  void FillMob(const std::vector<std::vector<std::string>>& rows) {
    apptest::FillMobPhoto(*list[1], rows);
  }
  // Texts sent since the last call, without the downloads.
  std::vector<std::string> Commands() {
    std::vector<std::string> out;
    for (const std::string& s : sent) {
      if (GetValueFromJSON(s, "$c$") != "getfile") out.push_back(s);
    }
    sent.clear();
    return out;
  }
  std::vector<std::string> Downloads() {
    std::vector<std::string> out;
    for (const std::string& s : sent) {
      if (GetValueFromJSON(s, "$c$") == "getfile") out.push_back(s);
    }
    sent.clear();
    return out;
  }
  // Waits until n commands besides the downloads were sent, then takes them.
  std::vector<std::string> WaitCommands(size_t n) {
    const auto count = [&] {
      return static_cast<size_t>(std::count_if(sent.begin(), sent.end(), [](const std::string& s) {
        return GetValueFromJSON(s, "$c$") != "getfile";
      }));
    };
    EXPECT_TRUE(apptest::WaitFor([&] { return count() >= n; }, 20000));
    return Commands();
  }
  // Hands the page a downloaded photo and waits until it is on screen.
  void DeliverShown(const std::string& local, const QImage& img) {
    const std::string path = Dir() + "temp/" + local;
    ASSERT_TRUE(img.save(QString::fromStdString(path), "JPG", 95));
    const QImage before = ui->Image1->Picture();
    int shown = 0;
    page->OnPictureShown = [&] { ++shown; };
    page->ShowDownloaded(local);
    ASSERT_TRUE(apptest::WaitFor([&] { return shown > 0; }, 20000));
    page->OnPictureShown = nullptr;
    EXPECT_FALSE(plat::FileExists(path));
  }
  void Select(int row) { apptest::ClickRow(*ui->StringGrid1, row); }
  void SelectFile(int row) { apptest::ClickRow(*ui->StringGrid2, row); }

  TBaseList list;
  std::vector<std::string> sent;
  bool queue_full = false;
  std::unique_ptr<QLabel> caption;
  std::unique_ptr<TForm2> form2;
  std::unique_ptr<apptest::Form2Controls> form2ui;
  std::unique_ptr<TPhotoPage> page;
  std::unique_ptr<apptest::PhotoPageControls> ui;
};

const char kDeleteMob[] =
    "{\"$c$\":\"database\",\"user\":\"\",\"command\":\"netdeletedatadatabase\","
    "\"nametable\":\"mobphoto\",\"n_abs\":\"%d\",}";
std::string DeleteMob(int n) {
  char buf[200];
  std::snprintf(buf, sizeof buf, kDeleteMob, n);
  return buf;
}

TEST_F(PhotoPageTest, ListIsSortedByDateTextThenDescriptionAndShowsTheRecordTexts) {
  // Keys "100000Антенна" < "100000Дверь" < "200000Окно".
  ASSERT_EQ(page->PageState().MobPhotoIdx, (std::vector<int32_t>{3, 1, 2}));
  EXPECT_EQ(ui->StringGrid1->RowCount(), 4);
  TStringGrid& g = *ui->StringGrid1;
  EXPECT_EQ(g.Cell(0, 1), "1");
  EXPECT_EQ(g.Cell(1, 1), "02.01.2000 03:46:40");
  EXPECT_EQ(g.Cell(2, 1), "16");
  EXPECT_EQ(g.Cell(3, 1), U("Иванов"));
  EXPECT_EQ(g.Cell(4, 1), U("Антенна"));
  EXPECT_EQ(g.Cell(5, 1), "");
  EXPECT_EQ(g.Cell(0, 2), "2");
  EXPECT_EQ(g.Cell(5, 2), U("Да"));
  EXPECT_EQ(g.Cell(5, 3), "");
  EXPECT_EQ(caption->text(), U("Фотографии 3"));
  EXPECT_EQ(caption->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_TRUE(ui->BitBtn1->isEnabled() && ui->BitBtn2->isEnabled() && ui->BitBtn3->isEnabled() &&
              ui->BitBtn6->isEnabled());
}

TEST_F(PhotoPageTest, SelectionFillsTheCardAndAsksForTheFirstPhotoUnderAFreshName) {
  EXPECT_EQ(ui->Edit1->text(), "16");
  EXPECT_EQ(ui->Edit2->text(), U("Склад"));
  EXPECT_EQ(ui->Edit3->text(), U("Москва"));
  EXPECT_EQ(ui->Edit4->text(), U("Север"));
  EXPECT_EQ(ui->Edit5->text(), U("пр. Мира 2"));
  EXPECT_EQ(ui->Edit6->text(), U("Иванов"));
  EXPECT_EQ(ui->Edit7->text(), U("Антенна"));
  EXPECT_EQ(page->PageState().n_absObj, 501);
  EXPECT_EQ(page->PageState().PhotoIdx, (std::vector<std::string>{"x.jpg", "y.jpg", "z.jpg"}));
  EXPECT_EQ(ui->StringGrid2->RowCount(), 4);
  EXPECT_EQ(ui->StringGrid2->Cell(1, 3), "z.jpg");

  std::vector<std::string> d = Downloads();
  ASSERT_EQ(d.size(), 1u);
  QRegularExpression form(
      "^\\{\"\\$c\\$\":\"getfile\",\"nameinserv\":\"x\\.jpg\",\"name\":\"[0-9A-F]{8}-[0-9A-F]{4}-"
      "[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.jpg\"\\}$");
  EXPECT_TRUE(form.match(QString::fromStdString(d[0])).hasMatch()) << d[0];

  // The same record again (a click elsewhere and back): a new local name every time.
  Select(2);
  Downloads();
  Select(1);
  std::vector<std::string> again = Downloads();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(GetValueFromJSON(again[0], "name"), GetValueFromJSON(d[0], "name"));

  // A record without an object: only number, technician and description; the
  // last part without ".jpg" is no file.
  Select(3);
  EXPECT_EQ(page->PageState().n_absObj, -1);
  EXPECT_EQ(ui->Edit1->text(), "99");
  EXPECT_TRUE(ui->Edit2->text().isEmpty() && ui->Edit5->text().isEmpty());
  EXPECT_EQ(ui->Edit6->text(), U("Сидоров"));
  EXPECT_EQ(page->PageState().PhotoIdx, (std::vector<std::string>{"photo\\c.jpg"}));
  d = Downloads();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_NE(d[0].find("\"nameinserv\":\"photo\\\\c.jpg\""), std::string::npos) << d[0];
}

TEST_F(PhotoPageTest, HeaderAndSelectedRowColours) {
  TStringGrid& g = *ui->StringGrid1;
  QImage shot = g.grab().toImage();
  int header_y = 3;
  int x = g.horizontalHeader()->sectionViewportPosition(4) + 300;
  EXPECT_EQ(QColor(shot.pixel(x, header_y)), WinColor(0x00FCE1CB));
  int y1 = g.horizontalHeader()->height() + g.rowViewportPosition(0) + 9;
  int y2 = g.horizontalHeader()->height() + g.rowViewportPosition(1) + 9;
  EXPECT_EQ(QColor(shot.pixel(x, y1)), QColor(0xFB, 0xE6, 0x94));  // $0094E6FB
  EXPECT_EQ(QColor(shot.pixel(x, y2)), QColor(255, 255, 255));
  // "№" in magenta, the other headers in black.
  auto has_pixel = [&](int x0, int x1, auto pred) {
    for (int yy = 0; yy < g.horizontalHeader()->height(); ++yy) {
      for (int xx = x0; xx < x1; ++xx) {
        if (pred(QColor(shot.pixel(xx, yy)))) return true;
      }
    }
    return false;
  };
  auto magenta = [](QColor c) { return c.red() > 180 && c.blue() > 180 && c.green() < 100; };
  auto dark = [](QColor c) { return c.red() < 80 && c.green() < 80 && c.blue() < 80; };
  int c1 = g.horizontalHeader()->sectionViewportPosition(1);
  EXPECT_TRUE(has_pixel(0, c1, magenta));
  EXPECT_FALSE(has_pixel(c1, c1 + 100, magenta));
  EXPECT_TRUE(has_pixel(c1, c1 + 100, dark));
  // Moving the selection moves the yellow.
  Select(2);
  shot = g.grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(x, y1)), QColor(255, 255, 255));
  EXPECT_EQ(QColor(shot.pixel(x, y2)), QColor(0xFB, 0xE6, 0x94));
}

TEST_F(PhotoPageTest, AddingToTheObjectsPhotosStripsThePrefixAndDeletesTheSending) {
  Select(2);  // record 11: photo\a.jpg, photo\b.jpg at object 500
  sent.clear();
  QString shown_desc;
  AnswerNextDialog([&](QDialog*) {
    shown_desc = form2ui->Edit1->text();
    form2ui->Edit2->setText(U("Замок сломан"));
    form2ui->Button1->click();
  });
  QTest::mouseClick(ui->BitBtn1, Qt::LeftButton);
  EXPECT_EQ(shown_desc, U("Дверь"));
  std::vector<std::string> c = Commands();
  std::string head =
      "{\"$c$\":\"database\",\"user\":\"\",\"command\":\"netadddatadatabase\","
      "\"nametable\":\"photo\",\"fields\":{\"numobj\":500,\"file\":\"";
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0], head + "a.jpg\",\"desc\":\"" + C("Замок сломан") + "\"}}");
  EXPECT_EQ(c[1], head + "b.jpg\",\"desc\":\"" + C("Замок сломан") + "\"}}");
  EXPECT_EQ(c[2], DeleteMob(11));

  // The operator's text is still there next time; emptied, the technician's is stored.
  Select(2);
  sent.clear();
  QString kept;
  AnswerNextDialog([&](QDialog*) {
    kept = form2ui->Edit2->text();
    form2ui->Edit2->clear();
    form2ui->Button1->click();
  });
  QTest::mouseClick(ui->BitBtn1, Qt::LeftButton);
  EXPECT_EQ(kept, U("Замок сломан"));
  c = Commands();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0], head + "a.jpg\",\"desc\":\"" + C("Дверь") + "\"}}");

  // Cancel changes nothing.
  AnswerNextDialog([&](QDialog*) { form2ui->Button2->click(); });
  QTest::mouseClick(ui->BitBtn1, Qt::LeftButton);
  EXPECT_TRUE(Commands().empty());
}

TEST_F(PhotoPageTest, AddingWithoutAnObjectIsRefused) {
  Select(3);
  sent.clear();
  BoxSeen seen;
  AnswerNextBox(QMessageBox::Ok, &seen);
  QTest::mouseClick(ui->BitBtn1, Qt::LeftButton);
  EXPECT_TRUE(seen.shown);
  EXPECT_EQ(seen.text, U("Объект не найден"));
  EXPECT_EQ(seen.title, U("АРМ техническая служба"));
  EXPECT_TRUE(Commands().empty());
}

TEST_F(PhotoPageTest, RecordWithoutPhotosIsStillDeletedAfterOk) {
  FillMob({{"21", "100000", "15", "p", "d", "", "notes.txt"}});
  page->RefreshMobPhoto();
  EXPECT_TRUE(page->PageState().PhotoIdx.empty());
  EXPECT_FALSE(ui->BitBtn6->isEnabled());
  sent.clear();
  AnswerNextDialog([&](QDialog*) { form2ui->Button1->click(); });
  QTest::mouseClick(ui->BitBtn1, Qt::LeftButton);
  EXPECT_EQ(Commands(), (std::vector<std::string>{DeleteMob(21)}));
}

TEST_F(PhotoPageTest, MovingIntoRemarksCopiesTheCardAsShown) {
  Select(3);  // no object: the card's empty fields are copied empty
  sent.clear();
  BoxSeen no;
  AnswerNextBox(QMessageBox::No, &no);
  QTest::mouseClick(ui->BitBtn2, Qt::LeftButton);
  EXPECT_EQ(no.text, U("Вы действительно хотите перенести в замечания?"));
  EXPECT_EQ(no.title, U("АРМ техническая служба"));
  EXPECT_TRUE(Commands().empty());

  BoxSeen yes;
  AnswerNextBox(QMessageBox::Yes, &yes);
  QTest::mouseClick(ui->BitBtn2, Qt::LeftButton);
  std::vector<std::string> c = Commands();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0],
            "{\"$c$\":\"database\",\"user\":\"\",\"command\":\"netadddatadatabase\","
            "\"nametable\":\"zamech\",\"fields\":{\"number\":99,\"name\":\"\",\"address\":\"\","
            "\"city\":\"\",\"addrnp\":\"\",\"tech\":\"" +
                C("Сидоров") + "\",\"zam\":\"" + C("Окно") +
                "\",\"photo\":\"photo\\\\c.jpg,photo\\\\d.txt\"}}");
  EXPECT_EQ(c[1], DeleteMob(12));
}

TEST_F(PhotoPageTest, DeletingARecordAsksFirst) {
  BoxSeen no, yes;
  sent.clear();
  AnswerNextBox(QMessageBox::No, &no);
  QTest::mouseClick(ui->BitBtn3, Qt::LeftButton);
  EXPECT_EQ(no.text, U("Вы действительно хотите удалить эту запись?"));
  EXPECT_TRUE(Commands().empty());
  AnswerNextBox(QMessageBox::Yes, &yes);
  QTest::mouseClick(ui->BitBtn3, Qt::LeftButton);
  EXPECT_EQ(Commands(), (std::vector<std::string>{DeleteMob(13)}));
}

TEST_F(PhotoPageTest, DeletingOnePhotoEditsTheListOrDeletesTheLastOne) {
  // Second of x.jpg,y.jpg,z.jpg.
  SelectFile(2);
  sent.clear();
  BoxSeen seen;
  AnswerNextBox(QMessageBox::Yes, &seen);
  QTest::mouseClick(ui->BitBtn6, Qt::LeftButton);
  EXPECT_EQ(seen.text, U("Вы действительно хотите удалить эту фотографию?"));
  EXPECT_EQ(Commands(), (std::vector<std::string>{
                            "{\"$c$\":\"database\",\"user\":\"\",\"command\":"
                            "\"neteditdatadatabase\",\"nametable\":\"mobphoto\",\"n_abs\":13,"
                            "\"fields\":{\"filename\":\"x.jpg,z.jpg\"}}"}));
  // The only photo of a record (photo\d.txt is no photo): the record goes.
  Select(3);
  sent.clear();
  AnswerNextBox(QMessageBox::Yes, &seen);
  QTest::mouseClick(ui->BitBtn6, Qt::LeftButton);
  EXPECT_EQ(Commands(), (std::vector<std::string>{DeleteMob(12)}));
}

TEST_F(PhotoPageTest, DownloadedPhotoIsShownDeletedAndTurnedBackToTheServer) {
  std::vector<std::string> d = Downloads();
  ASSERT_EQ(d.size(), 1u);
  std::string local = GetValueFromJSON(d[0], "name");
  // Nothing shown yet: a turn sends nothing.
  QTest::mouseClick(ui->BitBtn4, Qt::LeftButton);
  EXPECT_TRUE(Commands().empty());

  QImage img(40, 20, QImage::Format_RGB32);
  img.fill(Qt::white);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) img.setPixel(x, y, qRgb(0, 0, 0));  // top-left corner
  DeliverShown(local, img);
  ASSERT_EQ(ui->Image1->Picture().size(), QSize(40, 20));

  QTest::mouseClick(
      ui->BitBtn4,
      Qt::LeftButton);  // counter-clockwise: the top-left corner goes to the bottom-left
  QImage turned = ui->Image1->Picture();
  ASSERT_EQ(turned.size(), QSize(20, 40));
  EXPECT_LT(qGray(turned.pixel(2, 37)), 60);
  EXPECT_GT(qGray(turned.pixel(17, 2)), 200);
  std::vector<std::string> c = WaitCommands(1);
  ASSERT_EQ(c.size(), 1u);
  ASSERT_EQ(c[0].rfind("{\"$c$\":\"putfilebase64\",\"nameinserv\":\"x.jpg\",\"data\":\"", 0), 0u)
      << c[0].substr(0, 80);
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(plat::Base64Decode(GetValueFromJSON(c[0], "data"), jpeg));
  // The data escaped exactly as every other text of the wire.
  EXPECT_EQ(c[0], "{\"$c$\":\"putfilebase64\",\"nameinserv\":\"x.jpg\",\"data\":\"" +
                      JSONString(StreamToBase64(jpeg)) + "\"}");
  QImage sent_image;
  ASSERT_TRUE(sent_image.loadFromData(jpeg.data(), static_cast<int>(jpeg.size()), "JPG"));
  EXPECT_EQ(sent_image.size(), QSize(20, 40));

  QTest::mouseClick(ui->BitBtn5, Qt::LeftButton);  // and clockwise back
  EXPECT_EQ(ui->Image1->Picture().size(), QSize(40, 20));
  EXPECT_LT(qGray(ui->Image1->Picture().pixel(2, 2)), 60);
  EXPECT_EQ(WaitCommands(1).size(), 1u);

  // A missing file, or a name that leaves temp, changes nothing.
  page->ShowDownloaded("missing.jpg");
  page->ShowDownloaded("../setup.ini");
  EXPECT_EQ(ui->Image1->Picture().size(), QSize(40, 20));

  // The picture belongs to x.jpg: on another file row it is not sent as that file.
  SelectFile(2);
  QTest::mouseClick(ui->BitBtn5, Qt::LeftButton);
  EXPECT_TRUE(Commands().empty());
}

// Another sending or another file row: the old picture goes at once, a neutral
// placeholder stands in until this file's own picture arrives, a late download
// of the old file is not shown, and the turn buttons wait for the right picture.
TEST_F(PhotoPageTest, NoPictureOfAnotherFileStaysBesideTheCard) {
  auto picture = [](QRgb colour) {
    QImage img(30, 20, QImage::Format_RGB32);
    img.fill(colour);
    return img;
  };
  // A file for another selection is deleted at once and never decoded.
  auto deliver_late = [&](const std::string& local, QRgb colour) {
    std::string path = Dir() + "temp/" + local;
    EXPECT_TRUE(picture(colour).save(QString::fromStdString(path), "JPG", 95));
    page->ShowDownloaded(local);
    EXPECT_FALSE(plat::FileExists(path));
  };
  auto last_request = [&] {
    std::vector<std::string> d = Downloads();
    return d.empty() ? std::pair<std::string, std::string>()
                     : std::make_pair(GetValueFromJSON(d.back(), "name"),
                                      GetValueFromJSON(d.back(), "nameinserv"));
  };
  auto turns_enabled = [&] { return ui->BitBtn4->isEnabled() && ui->BitBtn5->isEnabled(); };
  auto turns_disabled = [&] { return !ui->BitBtn4->isEnabled() && !ui->BitBtn5->isEnabled(); };
  auto placeholder_drawn = [&] {
    QImage shot = ui->Image1->grab().toImage();
    return QColor(shot.pixel(shot.width() / 2, shot.height() / 2)) == QColor(0xE4, 0xE4, 0xE4);
  };

  // Sending 13, x.jpg asked for and not yet here.
  auto [x_local, x_name] = last_request();
  ASSERT_EQ(x_name, "x.jpg");
  EXPECT_TRUE(ui->Image1->Picture().isNull());
  EXPECT_TRUE(ui->Image1->Waiting());
  EXPECT_TRUE(placeholder_drawn());
  EXPECT_TRUE(turns_disabled());

  // The operator moves to sending 11 before x.jpg came.
  Select(2);
  ASSERT_EQ(ui->Edit1->text(), "15");
  auto [a_local, a_name] = last_request();
  ASSERT_EQ(a_name, "photo\\a.jpg");
  deliver_late(x_local, qRgb(255, 0, 0));  // late: belongs to the other card
  EXPECT_TRUE(ui->Image1->Picture().isNull());
  EXPECT_TRUE(ui->Image1->Waiting());
  EXPECT_TRUE(turns_disabled());
  DeliverShown(a_local, picture(qRgb(0, 0, 255)));
  ASSERT_FALSE(ui->Image1->Picture().isNull());
  EXPECT_FALSE(ui->Image1->Waiting());
  EXPECT_FALSE(placeholder_drawn());
  EXPECT_TRUE(turns_enabled());

  // A rebuild that keeps the card keeps its picture (and asks for it again).
  page->RefreshMobPhoto();
  EXPECT_FALSE(ui->Image1->Picture().isNull());
  EXPECT_TRUE(turns_enabled());
  EXPECT_EQ(last_request().second, "photo\\a.jpg");

  // Another file row of the same sending: cleared until b.jpg comes.
  SelectFile(2);
  auto [b_local, b_name] = last_request();
  ASSERT_EQ(b_name, "photo\\b.jpg");
  EXPECT_TRUE(ui->Image1->Picture().isNull());
  EXPECT_TRUE(ui->Image1->Waiting());
  EXPECT_TRUE(turns_disabled());
  QTest::mouseClick(ui->BitBtn4, Qt::LeftButton);
  EXPECT_TRUE(Commands().empty());
  DeliverShown(b_local, picture(qRgb(0, 255, 0)));
  EXPECT_TRUE(turns_enabled());

  // A sending without a photo: nothing shown, no placeholder.
  FillMob({{"21", "100000", "15", "p", "d", "", "notes.txt"}});
  page->RefreshMobPhoto();
  EXPECT_TRUE(ui->Image1->Picture().isNull());
  EXPECT_FALSE(ui->Image1->Waiting());
  EXPECT_FALSE(placeholder_drawn());
  EXPECT_TRUE(turns_disabled());
  EXPECT_TRUE(Downloads().empty());
}

// The list at the sizes the page has on the two usual screens, in the usual
// font and a larger one: every column at least its given width scaled to the
// font and as wide as its bold header, the short fixed-form texts whole, the
// long ones cut with an ellipsis and whole in their tool tips, "Замечание"
// and its "Да" inside the list, and no sideways scroll bar in either grid.
TEST_F(PhotoPageTest, ColumnsFitThePageAndLongTextsAreElidedWithATooltip) {
  // As long as the table's field takes, in wide letters.
  const std::string long_desc(60, 'W');
  FillMob({{"11", "100000", "15", C("Константинопольский-Старший"), long_desc, "1",
            "photo\\a.jpg,photo\\" + std::string(150, 'n') + ".jpg"},
           {"12", "200000", "99", C("Сидоров"), C("Окно"), "0", "photo\\c.jpg"}});
  struct Case {
    QSize page;  // the page at 1366x768 and 1920x1080, less the window's bar
    int font_px;
  };
  const Case cases[] = {{{1366 - 113, 768 - 60}, 12},
                        {{1920 - 113, 1080 - 60}, 12},
                        {{1366 - 113, 768 - 60}, 15},
                        {{1920 - 113, 1080 - 60}, 17}};
  const int given[] = {17, 112, 53, 91, 376, 78};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message()
                 << k.page.width() << "x" << k.page.height() << " font " << k.font_px);
    QFont f = page->font();
    f.setPixelSize(k.font_px);
    page->setFont(f);
    page->resize(k.page);
    page->RefreshMobPhoto();
    Select(1);
    QApplication::processEvents();
    TStringGrid& g = *ui->StringGrid1;
    QFont bold = g.horizontalHeader()->font();
    bold.setBold(true);
    const QFontMetrics hm(bold), cm(g.font());
    for (TStringGrid* grid : {ui->StringGrid1, ui->StringGrid2}) {
      EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());
      int sum = 0;
      for (int c = 0; c < grid->model()->columnCount(); ++c) sum += grid->columnWidth(c);
      EXPECT_LE(sum, grid->viewport()->width());
    }
    for (int c = 0; c < 6; ++c) {
      SCOPED_TRACE(c);
      // The description takes what is left.
      if (c != 4) {
        EXPECT_GE(g.columnWidth(c), static_cast<int>(given[c] * g.FontScale()) - 1);
      }
      const QString header = g.model()->headerData(c, Qt::Horizontal).toString();
      EXPECT_GE(g.columnWidth(c), hm.horizontalAdvance(header) + 4) << header.toStdString();
      EXPECT_FALSE(g.Elided(c, 0)) << header.toStdString();
    }
    // Whole: number, date, object number and the remark mark.
    struct Cell {
      int col;
      bool elided;
    };
    for (const Cell& cell : {Cell{0, false}, Cell{1, false}, Cell{2, false}, Cell{5, false},
                             Cell{3, true}, Cell{4, true}}) {
      SCOPED_TRACE(cell.col);
      const QModelIndex i = g.model()->index(0, cell.col);
      EXPECT_EQ(g.Elided(cell.col, 1), cell.elided) << g.Cell(cell.col, 1).toStdString();
      EXPECT_EQ(i.data(Qt::ToolTipRole).toString(), cell.elided ? g.Cell(cell.col, 1) : QString());
    }
    EXPECT_FALSE(g.Elided(4, 2));
    EXPECT_EQ(g.Cell(5, 1), U("Да"));
    const QHeaderView& h = *g.horizontalHeader();
    EXPECT_LE(h.sectionViewportPosition(5) + h.sectionSize(5), g.viewport()->width());
    // The file list: the long name cut, the short one whole.
    EXPECT_TRUE(ui->StringGrid2->Elided(1, 2));
    EXPECT_FALSE(ui->StringGrid2->Elided(1, 1));
    // The photo keeps the larger part of the page.
    EXPECT_GE(ui->Image1->width(), k.page.width() * 40 / 100);
  }

  // The operator drags the description column narrower: a later rebuild keeps
  // the dragged width.
  TStringGrid& g = *ui->StringGrid1;
  QHeaderView& h = *g.horizontalHeader();
  const int right = h.sectionViewportPosition(4) + h.sectionSize(4) - 1;
  const int y = h.height() / 2;
  QTest::mousePress(h.viewport(), Qt::LeftButton, {}, QPoint(right, y));
  QTest::mouseMove(h.viewport(), QPoint(right - 60, y));
  QTest::mouseRelease(h.viewport(), Qt::LeftButton, {}, QPoint(right - 60, y));
  const int dragged = g.columnWidth(4);
  EXPECT_TRUE(g.SizedByOperator(4));
  page->RefreshMobPhoto();
  EXPECT_EQ(g.columnWidth(4), dragged);
}

// Double-click on the photo switches its stretching; the tool bar's button or
// Enter opens the viewer; in the viewer the keys move through the sending's
// photos, fit, show 100 %, and Esc closes it.
TEST_F(PhotoPageTest, DoubleClickStretchesAndTheViewerOpensWithItsKeys) {
  std::vector<std::string> d = Downloads();
  ASSERT_EQ(d.size(), 1u);
  QImage img(1600, 1200, QImage::Format_RGB32);
  img.fill(Qt::white);
  DeliverShown(GetValueFromJSON(d[0], "name"), img);

  QTest::mouseDClick(ui->Image1, Qt::LeftButton);
  EXPECT_TRUE(ui->Image1->Stretch());
  EXPECT_EQ(page->Viewer(), nullptr);
  QTest::mouseDClick(ui->Image1, Qt::LeftButton);
  EXPECT_FALSE(ui->Image1->Stretch());

  apptest::Child<QToolButton>(*page, "ViewBtn")->click();
  TPhotoViewer* v = page->Viewer();
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->isVisible());
  TPhotoCanvas& c = *v->Canvas();
  ASSERT_TRUE(apptest::WaitFor([&] { return c.FullSize() == QSize(1600, 1200); }, 20000));
  EXPECT_TRUE(c.Fitted());
  EXPECT_LT(c.Scale(), 1.0);
  QTest::keyClick(v, Qt::Key_1);
  EXPECT_DOUBLE_EQ(c.Scale(), 1.0);
  // The wheel zooms around the cursor: the point under it stays under it.
  const QPointF at(c.width() / 3.0, c.height() / 3.0);
  const QPointF under = c.PictureAt(at);
  c.ZoomAt(at, 1.25);
  EXPECT_NEAR(c.PictureAt(at).x(), under.x(), 0.01);
  EXPECT_NEAR(c.PictureAt(at).y(), under.y(), 0.01);
  // A drag moves the picture.
  const QPointF origin = c.Origin();
  QTest::mousePress(&c, Qt::LeftButton, {}, QPoint(200, 200));
  QTest::mouseMove(&c, QPoint(150, 170));
  QTest::mouseRelease(&c, Qt::LeftButton, {}, QPoint(150, 170));
  EXPECT_NE(c.Origin(), origin);
  QTest::keyClick(v, Qt::Key_F);
  EXPECT_TRUE(c.Fitted());
  // The arrows: the next photo of the sending is asked for, and back.
  QTest::keyClick(v, Qt::Key_Right);
  EXPECT_EQ(ui->StringGrid2->Row(), 2);
  d = Downloads();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(GetValueFromJSON(d[0], "nameinserv"), "y.jpg");
  EXPECT_TRUE(c.FullSize().isEmpty());
  QTest::keyClick(v, Qt::Key_Left);
  EXPECT_EQ(ui->StringGrid2->Row(), 1);
  QTest::keyClick(v, Qt::Key_Left);  // nothing before the first
  EXPECT_EQ(ui->StringGrid2->Row(), 1);
  QTest::keyClick(v, Qt::Key_Escape);
  EXPECT_FALSE(v->isVisible());

  // Enter on the list opens it too.
  ui->StringGrid1->setFocus();
  QTest::keyClick(ui->StringGrid1, Qt::Key_Return);
  EXPECT_TRUE(v->isVisible());
  v->close();

  // Stretching is the tool bar's switch.
  auto* stretch = apptest::Child<QToolButton>(*page, "StretchBtn");
  stretch->click();
  EXPECT_TRUE(ui->Image1->Stretch());
  stretch->click();
  EXPECT_FALSE(ui->Image1->Stretch());
}

// The operator moves on while a photo is being decoded: it never shows; the
// next one does, and only it.
TEST_F(PhotoPageTest, APictureDecodedAfterTheOperatorMovedOnIsDropped) {
  std::vector<std::string> d = Downloads();
  ASSERT_EQ(d.size(), 1u);
  const std::string x_local = GetValueFromJSON(d[0], "name");
  QImage red(300, 200, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(QString::fromStdString(Dir() + "temp/" + x_local), "JPG", 95));
  int shown = 0;
  page->OnPictureShown = [&] { ++shown; };
  page->ShowDownloaded(x_local);  // accepted: x.jpg is still selected
  Select(2);                      // and the operator leaves before it is decoded
  d = Downloads();
  ASSERT_EQ(d.size(), 1u);
  page->OnPictureShown = nullptr;
  QImage blue(300, 200, QImage::Format_RGB32);
  blue.fill(Qt::blue);
  DeliverShown(GetValueFromJSON(d[0], "name"), blue);
  EXPECT_EQ(shown, 0);
  const QColor c = ui->Image1->Picture().pixelColor(10, 10);
  EXPECT_GT(c.blue(), 200);
  EXPECT_LT(c.red(), 60);
  EXPECT_FALSE(plat::FileExists(Dir() + "temp/" + x_local));
}

// The queue refuses the turned photo: the operator is told, and the picture
// turns back to what the server holds.
TEST_F(PhotoPageTest, ARefusedUploadIsToldAndThePictureTurnsBack) {
  std::vector<std::string> d = Downloads();
  ASSERT_EQ(d.size(), 1u);
  QImage img(40, 20, QImage::Format_RGB32);
  img.fill(Qt::white);
  DeliverShown(GetValueFromJSON(d[0], "name"), img);
  queue_full = true;
  apptest::BoxSeen seen;
  AnswerNextBox(QMessageBox::Ok, &seen);
  int offered = 0;
  bool queued = true;
  page->OnTurnOffered = [&](bool q) {
    ++offered;
    queued = q;
  };
  QTest::mouseClick(ui->BitBtn5, Qt::LeftButton);
  EXPECT_EQ(ui->Image1->Picture().size(), QSize(20, 40));  // at once
  ASSERT_TRUE(apptest::WaitFor([&] { return seen.shown; }, 20000));
  EXPECT_EQ(offered, 1);
  EXPECT_FALSE(queued);
  EXPECT_EQ(seen.text, U("Фото не сохранено на сервере: очередь занята. Повторите поворот."));
  EXPECT_EQ(ui->Image1->Picture().size(), QSize(40, 20));
  EXPECT_TRUE(Commands().empty());
  // With room again the same turn goes through.
  queue_full = false;
  QTest::mouseClick(ui->BitBtn5, Qt::LeftButton);
  std::vector<std::string> c = WaitCommands(1);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(GetValueFromJSON(c[0], "nameinserv"), "x.jpg");
  EXPECT_TRUE(queued);
  page->OnTurnOffered = nullptr;
}

// A turn goes to the file the operator turned, even when the operator has
// moved to another sending before the file was ready.
TEST_F(PhotoPageTest, ATurnGoesToTheFileTurnedWhateverIsSelectedWhenItIsReady) {
  std::vector<std::string> d = Downloads();
  ASSERT_EQ(d.size(), 1u);
  QImage img(400, 300, QImage::Format_RGB32);
  img.fill(Qt::white);
  DeliverShown(GetValueFromJSON(d[0], "name"), img);
  QTest::mouseClick(ui->BitBtn4, Qt::LeftButton);
  Select(2);
  std::vector<std::string> c = WaitCommands(1);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(GetValueFromJSON(c[0], "nameinserv"), "x.jpg");
}

// Red only on the enabled delete buttons; the description dialog shows the
// technician's text from its start.
TEST_F(PhotoPageTest, DisabledDeleteButtonsAreNotRedAndTheDialogShowsTheTextFromItsStart) {
  const QColor red(255, 0, 0);
  for (QPushButton* b : {ui->BitBtn3, ui->BitBtn6}) {
    EXPECT_EQ(b->palette().color(QPalette::Active, QPalette::ButtonText), red);
    EXPECT_NE(b->palette().color(QPalette::Disabled, QPalette::ButtonText), red);
  }
  FillMob({});
  page->RefreshMobPhoto();
  ASSERT_FALSE(ui->BitBtn3->isEnabled());
  QImage shot = ui->BitBtn3->grab().toImage();
  int reddish = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QColor px = shot.pixelColor(x, y);
      if (px.red() > 180 && px.green() < 80 && px.blue() < 80) ++reddish;
    }
  EXPECT_EQ(reddish, 0);

  form2ui->Edit1->setText(U("Начало текста ") + QString(300, QLatin1Char('x')));
  form2->show();
  EXPECT_EQ(form2ui->Edit1->cursorPosition(), 0);
  form2->hide();
}

TEST_F(PhotoPageTest, EmptyListShowsOneEmptyRowAndDisablesTheActions) {
  FillMob({});
  page->RefreshMobPhoto();
  EXPECT_EQ(ui->StringGrid1->RowCount(), 2);
  EXPECT_EQ(ui->StringGrid1->Cell(1, 1), "");
  EXPECT_EQ(ui->StringGrid2->RowCount(), 2);
  EXPECT_FALSE(ui->BitBtn1->isEnabled() || ui->BitBtn2->isEnabled() || ui->BitBtn3->isEnabled() ||
               ui->BitBtn6->isEnabled());
  EXPECT_EQ(caption->text(), U("Фотографии"));
  EXPECT_EQ(caption->palette().color(QPalette::WindowText), QColor(0, 0, 0));
  EXPECT_EQ(page->PageState().n_absObj, -1);
  EXPECT_TRUE(ui->Edit1->text().isEmpty());
}

TEST_F(PhotoPageTest, CurrentRowIsKeptOrMovedToTheLastRow) {
  Select(3);
  FillMob({{"11", "100000", "15", "a", "b", "", "q.jpg"},
           {"13", "100000", "16", "a", "c", "", "r.jpg"}});
  page->RefreshMobPhoto();
  EXPECT_EQ(ui->StringGrid1->Row(), 2);
  EXPECT_EQ(ui->Edit1->text(), "16");
}

TEST_F(PhotoPageTest, ListWaitsWhileTheTableIsMidEdit) {
  list[1]->Add();
  FillMob({{"31", "100000", "15", "a", "b", "", "q.jpg"}});
  page->RefreshMobPhoto();
  EXPECT_EQ(page->PageState().MobPhotoIdx.size(), 3u);
  list[1]->Post();
  page->RefreshMobPhoto();
  EXPECT_EQ(page->PageState().MobPhotoIdx, (std::vector<int32_t>{1}));
}

TEST_F(PhotoPageTest, ActionsFollowTheRecordWhenTheTableWasRebuiltUnderneath) {
  Select(3);  // record 12, the second visible record
  // The link rebuilds "mobphoto" without 11 before the page heard of it: 12 is
  // now the first visible record.
  {
    TBaseClient::TableLock lock(*list[1]);
    list[1]->DeletedRecordL(11);
    list[1]->RefreshData();
  }
  sent.clear();
  BoxSeen seen;
  AnswerNextBox(QMessageBox::Yes, &seen);
  QTest::mouseClick(ui->BitBtn3, Qt::LeftButton);
  EXPECT_EQ(Commands(), (std::vector<std::string>{DeleteMob(12)}));
}

// Each action through its real button, with the list rebuilt under its open
// box or dialog (the link's refresh is a queued call, so it runs inside the
// nested event loop): the action lands on the sending that was on the card
// when the button was pressed, or on none with a notice.
enum class Action { AddToPhotos, AddToRemarks, DeleteSending, DeletePhoto };
enum class Meanwhile { OtherDeleted, ThisDeleted, ThisFilesChanged, ThisMovedToOtherObject };

struct UnderneathCase {
  const char* name;
  Action action;
  Meanwhile meanwhile;
  std::vector<std::string> expected;  // empty: nothing sent and the notice shown
};

const char kAddPhoto[] =
    "{\"$c$\":\"database\",\"user\":\"\",\"command\":\"netadddatadatabase\","
    "\"nametable\":\"photo\",\"fields\":{\"numobj\":500,\"file\":\"";

std::vector<UnderneathCase> UnderneathCases() {
  const std::string typed = C("Замок сломан");
  const std::vector<std::string> add_photos = {
      kAddPhoto + std::string("a.jpg\",\"desc\":\"") + typed + "\"}}",
      kAddPhoto + std::string("b.jpg\",\"desc\":\"") + typed + "\"}}", DeleteMob(11)};
  const std::vector<std::string> add_remark = {
      "{\"$c$\":\"database\",\"user\":\"\",\"command\":\"netadddatadatabase\","
      "\"nametable\":\"zamech\",\"fields\":{\"number\":15,\"name\":\"" +
          C("Магазин") + "\",\"address\":\"" + C("ул. Ленина 1") + "\",\"city\":\"" + C("Москва") +
          "\",\"addrnp\":\"" + C("Центр") + "\",\"tech\":\"" + C("Петров") + "\",\"zam\":\"" +
          C("Дверь") + "\",\"photo\":\"photo\\\\a.jpg,photo\\\\b.jpg\"}}",
      DeleteMob(11)};
  const std::vector<std::string> delete_photo = {
      "{\"$c$\":\"database\",\"user\":\"\",\"command\":\"neteditdatadatabase\","
      "\"nametable\":\"mobphoto\",\"n_abs\":11,\"fields\":{\"filename\":\"photo\\\\a.jpg\"}}"};
  std::vector<UnderneathCase> cases;
  const std::pair<Action, std::vector<std::string>> actions[] = {
      {Action::AddToPhotos, add_photos},
      {Action::AddToRemarks, add_remark},
      {Action::DeleteSending, {DeleteMob(11)}},
      {Action::DeletePhoto, delete_photo}};
  for (const auto& [action, expected] : actions) {
    cases.push_back({"another sending deleted", action, Meanwhile::OtherDeleted, expected});
    cases.push_back({"this sending deleted", action, Meanwhile::ThisDeleted, {}});
    cases.push_back({"its file list changed", action, Meanwhile::ThisFilesChanged, {}});
    cases.push_back({"its object number changed", action, Meanwhile::ThisMovedToOtherObject, {}});
  }
  return cases;
}

TEST_F(PhotoPageTest, EachActionLandsOnTheConfirmedSendingWhenTheListChangesUnderItsBox) {
  for (const UnderneathCase& c : UnderneathCases()) {
    SCOPED_TRACE(std::string(c.name) + ", action " + std::to_string(static_cast<int>(c.action)));
    FillMob({{"11", "100000", "15", C("Петров"), C("Дверь"), "1", "photo\\a.jpg,photo\\b.jpg"},
             {"12", "200000", "99", C("Сидоров"), C("Окно"), "0", "photo\\c.jpg,photo\\d.txt"},
             {"13", "100000", "16", C("Иванов"), C("Антенна"), "", "x.jpg,y.jpg,z.jpg"}});
    page->RefreshMobPhoto();
    Select(2);  // sending 11 of object 15, below 13 and above 12
    ASSERT_EQ(ui->Edit1->text(), "15");
    SelectFile(2);
    sent.clear();

    // What another workstation (or the server) does while the box is up.
    auto change = [&] {
      std::vector<std::vector<std::string>> rows = {
          {"11", "100000", "15", C("Петров"), C("Дверь"), "1", "photo\\a.jpg,photo\\b.jpg"},
          {"12", "200000", "99", C("Сидоров"), C("Окно"), "0", "photo\\c.jpg,photo\\d.txt"},
          {"13", "100000", "16", C("Иванов"), C("Антенна"), "", "x.jpg,y.jpg,z.jpg"}};
      switch (c.meanwhile) {
        case Meanwhile::OtherDeleted:
          rows.erase(rows.begin() + 2);
          break;
        case Meanwhile::ThisDeleted:
          rows.erase(rows.begin());
          break;
        case Meanwhile::ThisFilesChanged:
          rows[0][6] = "photo\\b.jpg";
          break;
        case Meanwhile::ThisMovedToOtherObject:
          rows[0][2] = "16";
          break;
      }
      FillMob(rows);
      bool refreshed = false;
      QMetaObject::invokeMethod(
          page.get(),
          [&] {
            page->RefreshMobPhoto();
            refreshed = true;
          },
          Qt::QueuedConnection);
      ASSERT_TRUE(apptest::WaitFor([&] { return refreshed; }, 5000));
      // The card no longer shows what the operator pressed the button for.
      EXPECT_TRUE(ui->Edit1->text() != "15" ||
                  page->PageState().filenameg != "photo\\a.jpg,photo\\b.jpg");
    };
    bool answered = false;
    BoxSeen notice;
    auto confirm_box = [&] {
      apptest::AnswerNextModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        change();
        sent.clear();  // the downloads the rebuild asked for
        AnswerNextBox(QMessageBox::Ok, &notice);
        answered = true;
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
      });
    };
    switch (c.action) {
      case Action::AddToPhotos:
        apptest::AnswerNextModal([&](QWidget* w) {
          ASSERT_EQ(w, form2.get());
          change();
          sent.clear();
          AnswerNextBox(QMessageBox::Ok, &notice);
          answered = true;
          form2ui->Edit2->setText(U("Замок сломан"));
          QTest::mouseClick(form2ui->Button1, Qt::LeftButton);
        });
        QTest::mouseClick(ui->BitBtn1, Qt::LeftButton);
        break;
      case Action::AddToRemarks:
        confirm_box();
        QTest::mouseClick(ui->BitBtn2, Qt::LeftButton);
        break;
      case Action::DeleteSending:
        confirm_box();
        QTest::mouseClick(ui->BitBtn3, Qt::LeftButton);
        break;
      case Action::DeletePhoto:
        confirm_box();
        QTest::mouseClick(ui->BitBtn6, Qt::LeftButton);
        break;
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(Commands(), c.expected);
    if (c.expected.empty()) {
      EXPECT_TRUE(apptest::WaitFor([&] { return notice.shown; }, 2000));
      EXPECT_EQ(notice.text, U("Запись изменилась или удалена, пока было открыто окно. "
                               "Ничего не сделано."));
      EXPECT_EQ(notice.title, U("АРМ техническая служба"));
    } else {
      QApplication::processEvents();
      EXPECT_FALSE(notice.shown);
    }
    // An answerer whose box never came must answer no later one.
    apptest::CancelAnswerers();
  }
}

struct SplitCase {
  const char* list;
  std::vector<std::string> files;
};

TEST(PhotoFileList, SplitKeepsTheLastPartOnlyWhenItIsAJpeg) {
  const SplitCase cases[] = {
      {"photo\\a.jpg,photo\\b.jpg", {"photo\\a.jpg", "photo\\b.jpg"}},
      {"photo\\a.jpg,photo\\b.txt", {"photo\\a.jpg"}},
      {"a.txt,b.jpg", {"a.txt", "b.jpg"}},
      {"", {}},
      {"only.jpg", {"only.jpg"}},
      {"a.jpg,", {"a.jpg"}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(TPhotoPage::SplitFileList(c.list), c.files) << c.list;
}

TEST(PhotoFileList, RemoveDropsTheKthOfM) {
  EXPECT_EQ(TPhotoPage::RemoveFromFileList("x.jpg,y.jpg,z.jpg", 2, 3), "x.jpg,z.jpg");
  EXPECT_EQ(TPhotoPage::RemoveFromFileList("x.jpg,y.jpg,z.jpg", 1, 3), "y.jpg,z.jpg");
  EXPECT_EQ(TPhotoPage::RemoveFromFileList("x.jpg,y.jpg,z.jpg", 3, 3), "x.jpg,y.jpg");
  EXPECT_EQ(TPhotoPage::RemoveFromFileList("x.jpg", 1, 1), "");
  EXPECT_EQ(TPhotoPage::RemoveFromFileList("a.jpg,b.txt", 1, 1), "");
}

}  // namespace
