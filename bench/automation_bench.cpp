// The X11 automation backend on a private X server with a window manager,
// typing into our GTK fixture program: the time to send a text (checked to
// arrive exactly, outside the timing) and the reading commands and the
// probe. Run: build/bench/automation_bench (needs Xvfb and openbox).
#include <benchmark/benchmark.h>
#include <glib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "support/desktop_session.hpp"
#include "zovrin/automation.hpp"

namespace {

namespace fs = std::filesystem;

struct Session {
  e2e::PrivateDisplay display{true};
  e2e::TempDir temp;
  fs::path dir = temp.path();
  e2e::Child fixture;
  e2e::Child other;
  std::unique_ptr<zovrin::DesktopAutomation> desktop;

  Session() {
    other.start({DESKTOP_FIXTURE, "--class", "Other", "--title", "Other window"}, true);
    fixture.start({DESKTOP_FIXTURE, "--class", "Bench", "--title", "Bench window", "--out", text().string()}, true);
    desktop = zovrin::make_x11_automation();
    // Typing starts once the fixture has the focus.
    for (int i = 0; i < 200 && title() != "Bench window"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::string title() const {
    auto title = desktop->active_window_title();
    return title ? *title : std::string();
  }
  fs::path text() const { return dir / "text.txt"; }
  std::string typed() const {
    std::ifstream in(text(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool arrives(const std::string& expected) const {
    for (int i = 0; i < 1000; ++i) {
      if (typed() == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// Ended at exit, with its X server and programs.
Session& session() {
  static Session s;
  return s;
}

std::string ascii_text(std::size_t length) {
  const std::string alphabet = "The quick brown fox jumps over the lazy dog 0123456789 ,.;:!?'\"\\/()[]{}<>-_=+*&^%$#@~`|";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += alphabet[(i * 7) % alphabet.size()];
  return text;
}

// 255 characters, many of them on no keymap: accents, capitals with
// accents, Greek, Cyrillic, CJK and emoji between ASCII.
std::string mixed_text() {
  const std::vector<std::string> pieces = {"a", "É", "ß", "Ω", "ж", "漢", "😀", "Z", " ", "ñ", "Ÿ", "字", "→", "€", "q"};
  std::string text;
  for (std::size_t i = 0; i < 255; ++i) text += pieces[(i * 11) % pieces.size()];
  return text;
}

void type(benchmark::State& state, const std::string& text) {
  Session& s = session();
  for (auto _ : state) {
    state.PauseTiming();
    (void)s.desktop->press_key("0", {"command"});  // select all: the text replaces it
    state.ResumeTiming();
    auto typed = s.desktop->type_text(text);
    state.PauseTiming();
    if (!typed) state.SkipWithError(typed.error().c_str());
    if (!s.arrives(text)) state.SkipWithError("the text did not arrive exactly");
    state.ResumeTiming();
  }
}

void type_1000_ascii(benchmark::State& state) { type(state, ascii_text(1000)); }
void type_255_mixed(benchmark::State& state) { type(state, mixed_text()); }

template <class Call>
void reading(benchmark::State& state, Call call) {
  Session& s = session();
  for (auto _ : state) benchmark::DoNotOptimize(call(*s.desktop));
}

void frontmost_app(benchmark::State& state) {
  reading(state, [](zovrin::DesktopAutomation& d) { return d.frontmost_app(); });
}
void active_window_title(benchmark::State& state) {
  reading(state, [](zovrin::DesktopAutomation& d) { return d.active_window_title(); });
}
void running_apps(benchmark::State& state) {
  reading(state, [](zovrin::DesktopAutomation& d) { return d.running_apps(); });
}
void probe(benchmark::State& state) {
  reading(state, [](zovrin::DesktopAutomation& d) { return d.can_drive_desktop(); });
}

}  // namespace

BENCHMARK(type_1000_ascii)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(type_255_mixed)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(frontmost_app)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();
BENCHMARK(active_window_title)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();
BENCHMARK(running_apps)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();
BENCHMARK(probe)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();

BENCHMARK_MAIN();
