#pragma once

// What a screen reader reads of the chart: the lanes' view as a chart, with each lane a read-only indicator
// ("Ch N", the latest volts, and the lane's scale as its minimum and maximum), as a row's bar reads.

namespace voltview {

// Installs the accessibility factory for the chart's view. Its constructor calls it; calling it again does
// nothing.
void installLaneAccessibility();

} // namespace voltview
