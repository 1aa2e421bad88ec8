// The photo page with 12-megapixel phone photos (4000 x 3000, a landscape one
// and a portrait one carrying EXIF orientation 6, made here from noise and
// gradients): the time from the operator's selection to the picture on
// screen against a bare TurboJPEG decode of the same file at the same scale,
// the longest stall of the main thread while moving through 20 photos, the
// time from a quarter turn to its message on the queue, and whether four
// turns and four back give the original pixels.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/photo_image.h"
#include "app/photo_image_jpeg.h"
#include "app/photo_image_viewer.h"
#include "app/photo_page.h"
#include "app/stall_monitor.h"
#include "app/string_grid.h"
#include "foundation/json.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "tests/app/fixtures.h"
#include "tests/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty()      ? 0
         : v.size() % 2 ? v[v.size() / 2]
                        : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A phone-like photo: smooth gradients with fine noise, about 3 MB at
// quality 92. Deterministic.
Bytes MakePhoto(int w, int h) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  uint32_t seed = 20261213;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int n = static_cast<int>((seed >> 24) % 9) - 4;
      uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(std::clamp(x * 200 / w + 30 + n, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(y * 180 / h + 40 + n, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(((x / 40 + y / 40) % 2) * 60 + 90 + n, 0, 255));
    }
  tjhandle t = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  tjCompress2(t, rgb.data(), w, w * 3, h, TJPF_RGB, &buf, &size, TJSAMP_420, 92, 0);
  Bytes out(buf, buf + size);
  tjFree(buf);
  tjDestroy(t);
  return out;
}

// The same file with an EXIF block saying orientation 6 (turn clockwise).
Bytes WithOrientation6(const Bytes& jpeg) {
  const uint8_t app1[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0,    0,    'M', 'M',
                          0x00, 0x2A, 0,    0,    0,   8,   0,   1,   0x01, 0x12, 0,   3,
                          0,    0,    0,    1,    0,   6,   0,   0,   0,    0,    0,   0};
  Bytes out = jpeg;
  out.insert(out.begin() + 2, std::begin(app1), std::end(app1));
  return out;
}

// What the page does at most for one file: the decode at the scale it picks.
double BareDecodeMs(const Bytes& jpeg, QSize area, int times = 20) {
  tjhandle h = tjInitDecompress();
  int w = 0, hh = 0, ss = 0, cs = 0;
  tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &w, &hh, &ss, &cs);
  const int o = photojpeg::ExifOrientation(jpeg);
  QSize full(w, hh);
  if (o >= 5) full.transpose();
  QSize need = photojpeg::ShownSize(full, area, false);
  if (o >= 5) need.transpose();
  int denom = 1;
  while (denom < 8 && (w + 2 * denom - 1) / (2 * denom) >= need.width() &&
         (hh + 2 * denom - 1) / (2 * denom) >= need.height())
    denom *= 2;
  const int sw = (w + denom - 1) / denom, sh = (hh + denom - 1) / denom;
  std::vector<uint8_t> out(static_cast<size_t>(sw) * sh * 4);
  std::vector<double> runs;
  for (int i = 0; i < times; ++i) {
    const auto t0 = Clock::now();
    tjDecompress2(h, jpeg.data(), jpeg.size(), out.data(), sw, sw * 4, sh, TJPF_BGRX, 0);
    runs.push_back(Ms(Clock::now() - t0));
  }
  tjDestroy(h);
  return Median(runs);
}

void Stage(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void Result(const char* name, double figure, double baseline, const char* base,
            const char* target) {
  std::printf("RESULT|%s|%.1f ms|%.1f ms (%s)|%.2f|%s\n", name, figure, baseline, base,
              baseline > 0 ? figure / baseline : 0.0, target);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TMonitoredApplication app(argc, argv);
  testsupport::TempFolder folder("bench_photo");
  const std::string dir = folder.Path() + "/";
  plat::ForceDirectories(dir + "temp");
  std::filesystem::current_path(folder.path());

  const Bytes landscape = MakePhoto(4000, 3000);
  const Bytes portrait = WithOrientation6(landscape);
  std::printf("photos: 4000 x 3000, %.2f MB at quality 92; the portrait one with orientation 6\n",
              landscape.size() / 1048576.0);

  TBaseList list;
  for (const char* name : {"object", "mobphoto", "photo", "zamech"})
    CreateBaseMain(list, name, "", false, dir);
  apptest::FillTable(*list[0], {{"name", 2, 41}, {"number", 1, 4}}, {{"500", "A", "15"}});
  std::vector<std::vector<std::string>> rows;
  const int kPhotos = 20;
  for (int i = 0; i < kPhotos; ++i) {
    const std::string n = std::to_string(100 + i);
    rows.push_back({n, std::to_string(100000 + i), "15", "tech", "d" + n, "0", "p" + n + ".jpg"});
  }
  apptest::FillMobPhoto(*list[1], rows);

  // The link's part: a download is in temp at once (renamed there, as the
  // link's receiving does), and "getfileok" comes through the event loop.
  const std::string staged = dir + "staged.jpg";
  Clock::time_point delivered_at{};
  Clock::time_point queued_at{};
  std::string last_put;
  TPhotoPage* page_ptr = nullptr;
  auto soob = [&](const std::string& text) {
    const std::string c = GetValueFromJSON(text, "$c$");
    if (c == "getfile") {
      const std::string server = GetValueFromJSON(text, "nameinserv");
      const std::string local = GetValueFromJSON(text, "name");
      const int i = std::stoi(server.substr(1, 3)) - 100;
      std::error_code ec;
      std::filesystem::rename(staged, dir + "temp/" + local, ec);
      if (ec) Stage(dir + "temp/" + local, i % 2 ? portrait : landscape);
      QMetaObject::invokeMethod(
          page_ptr,
          [page_ptr, local, &delivered_at] {
            delivered_at = Clock::now();
            page_ptr->ShowDownloaded(local);
          },
          Qt::QueuedConnection);
    } else if (c == "putfilebase64") {
      queued_at = Clock::now();
      last_put = text;
    }
    return true;
  };
  QLabel caption;
  TPhotoPage page({list[0].get(), list[1].get(), list[2].get(), list[3].get()}, soob, &caption,
                  dir);
  page_ptr = &page;
  // The page on a 1920 x 1080 screen, less the window's bar.
  page.resize(1920 - 113, 1080 - 60);
  page.show();
  page.RefreshMobPhoto();
  apptest::PhotoPageControls ui(page);
  QApplication::processEvents();
  bool shown = false;
  Clock::time_point shown_at{};
  page.OnPictureShown = [&] {
    ui.Image1->repaint();  // on screen, not just asked for
    shown_at = Clock::now();
    shown = true;
  };
  auto wait = [&](const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!done() && Clock::now() < end)
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return done();
  };
  wait([&] { return shown; });

  // Selection to picture, moving down the list; the files are written before
  // the clock starts (the download is the link's time, not the page's).
  const QSize area = ui.Image1->size();
  {
    // Where the page's time goes, each part alone on this thread.
    std::vector<double> dec, turn, b64, json;
    for (int i = 0; i < 5; ++i) {
      photojpeg::TDecoded d;
      auto t0 = Clock::now();
      photojpeg::DecodeForArea(landscape, area, false, d);
      dec.push_back(Ms(Clock::now() - t0));
      Bytes out;
      t0 = Clock::now();
      photojpeg::TurnFile(landscape, 1, out);
      turn.push_back(Ms(Clock::now() - t0));
      t0 = Clock::now();
      const std::string text = StreamToBase64(out);
      b64.push_back(Ms(Clock::now() - t0));
      t0 = Clock::now();
      const std::string escaped = JSONString(text);
      json.push_back(Ms(Clock::now() - t0));
    }
    std::printf(
        "parts: decode for the area %.1f ms, lossless turn %.1f ms, Base64 %.1f ms, JSON "
        "escape %.1f ms (medians of 5)\n",
        Median(dec), Median(turn), Median(b64), Median(json));
  }
  std::vector<double> latency_l, latency_p, to_delivery, bare_each, bare_thread;
  TStallStats* stalls = TMonitoredApplication::Current();
  stalls->TakeRecentLongestUs();
  const auto before = stalls->Histogram();
  for (int r = 2; r <= kPhotos; ++r) {
    shown = false;
    Stage(staged, (r - 1) % 2 ? portrait : landscape);
    const auto t0 = Clock::now();
    apptest::ClickRow(*ui.StringGrid1, r);
    if (!wait([&] { return shown; })) {
      std::printf("photo %d never shown\n", r);
      return 1;
    }
    ((r - 1) % 2 ? latency_p : latency_l).push_back(Ms(shown_at - t0));
    to_delivery.push_back(Ms(delivered_at - t0));
    // The baseline right after, so that both see the same load of the machine.
    bare_each.push_back(BareDecodeMs((r - 1) % 2 ? portrait : landscape, area, 1));
    std::thread([&] {
      bare_thread.push_back(BareDecodeMs((r - 1) % 2 ? portrait : landscape, area, 1));
    }).join();
  }
  const double stall_ms = stalls->TakeRecentLongestUs() / 1000.0;
  {
    // How many events ran past a frame: one or two on a busy machine is the
    // scheduler, every photo would be the page.
    uint64_t events = 0, over = 0;
    for (size_t b = 0; b < TStallStats::kBuckets; ++b) {
      const uint64_t n = stalls->Histogram()[b] - before[b];
      events += n;
      if (b >= 5) over += n;  // 16 ms and longer
    }
    std::printf("main thread while moving: %llu events, %llu of them 16 ms or longer\n",
                static_cast<unsigned long long>(events), static_cast<unsigned long long>(over));
  }
  // SVCDESK_PHOTO_BENCH_SHOT=prefix: the page with the last (portrait) photo
  // and the viewer with it are saved as prefix-page.png and prefix-viewer.png.
  if (const char* shot = std::getenv("SVCDESK_PHOTO_BENCH_SHOT")) {
    page.grab().save(QString::fromLocal8Bit(shot) + QStringLiteral("-page.png"));
    page.OpenViewer();
    TPhotoViewer* v = page.Viewer();
    v->resize(1280, 900);
    wait([&] { return !v->Canvas()->FullSize().isEmpty(); });
    v->grab().save(QString::fromLocal8Bit(shot) + QStringLiteral("-viewer.png"));
    v->Canvas()->Actual();
    v->grab().save(QString::fromLocal8Bit(shot) + QStringLiteral("-viewer100.png"));
    v->close();
  }
  std::vector<double> all = latency_l;
  all.insert(all.end(), latency_p.begin(), latency_p.end());
  const double shown_ms = Median(all);
  const double bare_l = BareDecodeMs(landscape, area), bare_p = BareDecodeMs(portrait, area);
  const double bare = Median(bare_each);
  std::printf(
      "photo shown after selection: landscape %.1f ms, portrait %.1f ms (median); bare "
      "decode at the same scale %.1f / %.1f ms in a row, %.1f ms between the photos; picture area "
      "%dx%d\n",
      Median(latency_l), Median(latency_p), bare_l, bare_p, bare, area.width(), area.height());
  std::printf("bare decode on a thread of its own: %.1f ms\n", Median(bare_thread));
  std::printf("of which selection to \"getfileok\" handled: %.1f ms (median)\n",
              Median(to_delivery));
  Result("photo shown after selection, 12 MP", shown_ms, bare, "bare TurboJPEG decode, same scale",
         "ratio <= 1.5 and <= 120 ms");
  std::printf(
      "RESULT|longest main-thread stall while moving through 20 photos|%.1f ms|16 ms "
      "(one frame)|%.2f|<= 16 ms\n",
      stall_ms, stall_ms / 16.0);

  // Quarter turns of the landscape photo: four counter-clockwise, four back.
  apptest::ClickRow(*ui.StringGrid1, 1);
  shown = false;
  wait([&] { return shown; });
  const QImage original = [&] {
    photojpeg::TDecoded d;
    photojpeg::DecodeFull(landscape, d);
    return d.image;
  }();
  std::vector<double> turn_ms;
  stalls->TakeRecentLongestUs();
  for (int i = 0; i < 8; ++i) {
    last_put.clear();
    const auto t0 = Clock::now();
    QTest::mouseClick(i < 4 ? ui.BitBtn4 : ui.BitBtn5, Qt::LeftButton);
    if (!wait([&] { return !last_put.empty(); })) {
      std::printf("turn %d never queued\n", i + 1);
      return 1;
    }
    turn_ms.push_back(Ms(queued_at - t0));
  }
  const double turn_stall = stalls->TakeRecentLongestUs() / 1000.0;
  std::vector<uint8_t> back;
  plat::Base64Decode(GetValueFromJSON(last_put, "data"), back);
  photojpeg::TDecoded d;
  const bool decoded = photojpeg::DecodeFull(back, d);
  long differ = 0;
  if (!decoded || d.image.size() != original.size()) {
    differ = -1;
  } else {
    for (int y = 0; y < original.height(); ++y) {
      const QRgb* a = reinterpret_cast<const QRgb*>(original.constScanLine(y));
      const QRgb* b = reinterpret_cast<const QRgb*>(d.image.constScanLine(y));
      for (int x = 0; x < original.width(); ++x) differ += (a[x] != b[x]);
    }
  }
  const double turn_median = Median(turn_ms);
  std::printf("quarter turns to message queued:");
  for (double t : turn_ms) std::printf(" %.0f", t);
  std::printf(" ms (median %.0f); longest main-thread stall meanwhile %.1f ms\n", turn_median,
              turn_stall);
  const double bare_turn = [&] {
    tjhandle t = tjInitTransform();
    tjtransform xf{};
    xf.op = TJXOP_ROT270;
    xf.options = TJXOPT_PERFECT;
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
      unsigned char* buf = nullptr;
      unsigned long size = 0;
      const auto t0 = Clock::now();
      tjTransform(t, landscape.data(), landscape.size(), 1, &buf, &size, &xf, 0);
      runs.push_back(Ms(Clock::now() - t0));
      tjFree(buf);
    }
    tjDestroy(t);
    return Median(runs);
  }();
  Result("quarter turn to message queued, 12 MP", *std::max_element(turn_ms.begin(), turn_ms.end()),
         bare_turn, "bare lossless tjTransform", "<= 300 ms, off the main thread");
  std::printf(
      "RESULT|quarter turn, longest main-thread stall|%.1f ms|16 ms (one frame)|%.2f|<= 16 ms\n",
      turn_stall, turn_stall / 16.0);
  std::printf(
      "RESULT|four turns then four back, 12 MP|%ld pixels differ|the original file|-|0 "
      "pixels differ\n",
      differ);
  benchmark::Shutdown();
  std::filesystem::current_path("/");
  return 0;
}
