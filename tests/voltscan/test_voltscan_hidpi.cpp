// voltscan's window on a screen with two device pixels to the logical one.
#include "FakeKalvex.h"
#include "HiDpiChecks.h"
#include "MainUnit.h"

TEST(VoltscanHiDpi, KeepsItsGeometryAndDrawsCrisply) {
    fake_kalvex::reset();
    voltview::resetModuleState();
    TMainForm form;
    expectCrispAtTwice(form);
}
