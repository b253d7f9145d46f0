// voltscan's window on a screen with two device pixels to the logical one.
#include "tests/fakes/FakeKalvex.h"
#include "tests/support/HiDpiChecks.h"
#include "voltscan/ScanWindow.h"

TEST(VoltscanHiDpi, KeepsItsGeometryAndDrawsCrisply) {
    fake_kalvex::reset();
    voltview::ScanWindow form(OnlyDevice);
    expectCrispAtTwice(form);
}

TEST(VoltscanHiDpi, OpensWhollyOnItsScreen) {
    fake_kalvex::reset();
    voltview::ScanWindow form(OnlyDevice);
    expectWhollyOnItsScreen(form);
}
