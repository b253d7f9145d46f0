// voltstream's window on a screen with two device pixels to the logical one.
#include "tests/fakes/FakeKalvex.h"
#include "tests/support/HiDpiChecks.h"
#include "voltstream/StreamWindow.h"

TEST(VoltstreamHiDpi, KeepsItsGeometryAndDrawsCrisply) {
    fake_kalvex::reset();
    voltview::StreamWindow form(OnlyDevice);
    expectCrispAtTwice(form);
}

TEST(VoltstreamHiDpi, OpensWhollyOnItsScreen) {
    fake_kalvex::reset();
    voltview::StreamWindow form(OnlyDevice);
    expectWhollyOnItsScreen(form);
}
