// The main window's place: taken from GlobalInfo at start, never below the layout's minimum,
// its controls laid out for its size, and saved back only once loaded, only while shown and
// only when it changed.
#include <sys/stat.h>

#include "core/globals.h"
#include "core/lock.h"
#include "core/stores.h"
#include "server/window/tests/main_window_fixture.h"

namespace main_test {
namespace {

class MainWindowPlace : public MainWindowTest {
 protected:
  void StoreInfo(int32_t x, int32_t y, int32_t w, int32_t h) {
    {
      core::GlobalLock g;
      core::GlobalInfo.MAINX = x;
      core::GlobalInfo.MAINY = y;
      core::GlobalInfo.MAINWIDTH = w;
      core::GlobalInfo.MAINHEIGHT = h;
    }
    core::SaveInfo();
  }
  void StopMain() {
    {
      core::GlobalLock g;
      server::GlobalRealClose = 1;
    }
    PostToMain(rt::EVENT_CloseDown);
    ASSERT_TRUE(rt::Join(main_thread_, kWaitMs));
    main_thread_ = 0;
    main_ = nullptr;
    core::GlobalLock g;
    server::GlobalRealClose = 0;
  }
  rt::Rect Stored() {
    core::GlobalLock g;
    const core::InfoRecord& i = core::GlobalInfo;
    return {i.MAINX, i.MAINY, i.MAINWIDTH, i.MAINHEIGHT};
  }
  // The file's inode: a save writes a new file and renames it into place.
  ino_t InfoFile() {
    struct stat st {};
    return ::stat((data_ / "Info.xml").c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // A move or resize by the operator, and the window's handling of it.
  void Place(int32_t event, rt::Rect r) {
    const int before = main_->Count(event);
    ASSERT_TRUE(rt::PlaceWindow(main_->Id(), event, r));
    ASSERT_TRUE(main_->WaitHandled(event, before + 1));
  }
};

TEST_F(MainWindowPlace, TheStoredPlaceIsTakenAtStartNeverBelowTheMinimum) {
  const server::MainWindow::Fields* f = nullptr;
  struct Case {
    rt::Rect stored, window;
  } cases[] = {
      {{30, 40, 500, 350}, {30, 40, 500, 350}},
      {{0, 0, 100, 50}, {0, 0, 422, 262}},  // below the layout's minimum: raised to it
      {{5, 6, 0, -3}, {5, 6, 456, 306}},    // no size: the declared one
      {{5, 6, 99999, 300}, {5, 6, 456, 306}},
  };
  for (const Case& c : cases) {
    StoreInfo(c.stored.x, c.stored.y, c.stored.w, c.stored.h);
    ASSERT_TRUE(StartMain());
    f = &main_->F();
    EXPECT_EQ(main_->Position(), c.window);
    // The sheet and the summary follow the size; the Go button keeps its distance from the
    // right edge.
    const int dw = c.window.w - 456, dh = c.window.h - 306;
    EXPECT_EQ(main_->Get(f->TABWHOLELOT).pos, (rt::Rect{4, 34, 448 + dw, 268 + dh}));
    EXPECT_EQ(main_->Get(f->GLOBALLOGDATA).pos, (rt::Rect{10, 214, 434 + dw, 82 + dh}));
    EXPECT_EQ(main_->Get(f->GO).pos, (rt::Rect{344 + dw, 180, 100, 16}));
    EXPECT_EQ(main_->Get(f->LISTSENDLOG).pos, (rt::Rect{10, 50, 434 + dw, 246 + dh}));
    StopMain();
  }
}

TEST_F(MainWindowPlace, APlaceIsSavedOnlyWhenLoadedShownAndChanged) {
  // Not loaded: a window that never ran saves nothing.
  StoreInfo(30, 40, 500, 350);
  {
    server::MainWindow never_ran;
    never_ran.SetPosition({70, 80, 600, 400});
    never_ran.SaveMainWindowPosition();
  }
  EXPECT_EQ(Stored(), (rt::Rect{30, 40, 500, 350}));

  ASSERT_TRUE(StartMain());
  const ino_t at_start = InfoFile();
  ASSERT_NE(at_start, 0u);
  // Hidden (the start without "/show"): the console cannot move it, and a move the window
  // hears of is not saved.
  ASSERT_FALSE(main_->Shown());
  EXPECT_FALSE(rt::PlaceWindow(main_->Id(), rt::EVENT_Moved, {70, 80, 500, 350}));
  main_->SetPosition({70, 80, 500, 350});
  PostToMain(rt::EVENT_Moved);
  ASSERT_TRUE(main_->WaitHandled(rt::EVENT_Moved));
  EXPECT_EQ(Stored(), (rt::Rect{30, 40, 500, 350}));
  EXPECT_EQ(InfoFile(), at_start);

  PostToMain(server::ES_Event_Show);
  ASSERT_TRUE(main_->WaitHandled(server::ES_Event_Show));
  struct Step {
    int32_t event;
    rt::Rect asked, stored;
    bool saved;
  } steps[] = {
      {rt::EVENT_Moved, {120, 90, 500, 350}, {120, 90, 500, 350}, true},
      {rt::EVENT_Moved, {120, 90, 500, 350}, {120, 90, 500, 350}, false},  // no change
      {rt::EVENT_Sized, {120, 90, 640, 420}, {120, 90, 640, 420}, true},
      {rt::EVENT_Sized, {110, 90, 200, 100}, {110, 90, 422, 262}, true},  // the minimum
      {rt::EVENT_Sized, {110, 90, 300, 262}, {110, 90, 422, 262}, false},
  };
  for (const Step& s : steps) {
    const ino_t before = InfoFile();
    Place(s.event, s.asked);
    EXPECT_EQ(Stored(), s.stored);
    EXPECT_EQ(InfoFile() != before, s.saved);
  }
  EXPECT_EQ(main_->Get(main_->F().GLOBALLOGDATA).pos.h, 82 - 44);
  const std::string saved = rt_test::ReadAll(data_ / "Info.xml");
  EXPECT_NE(saved.find("<mainx>110</mainx>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<mainheight>262</mainheight>"), std::string::npos) << saved;

  // Hidden again: nothing is saved.
  PostToMain(rt::EVENT_CloseWindow);
  ASSERT_TRUE(main_->WaitHandled(rt::EVENT_CloseWindow));
  main_->SetPosition({1, 2, 500, 500});
  PostToMain(rt::EVENT_Sized);
  ASSERT_TRUE(main_->WaitHandled(rt::EVENT_Sized, 4));
  EXPECT_EQ(Stored(), (rt::Rect{110, 90, 422, 262}));
}

}  // namespace
}  // namespace main_test
