#pragma once

// What a screen reader reads of the row panels: each panel as the plain frame
// it replaces, with its 64 rows as children, a text row as a label (its text
// for a name) and a bar row as a read-only progress bar ("Channel N", with its
// value and limits).

namespace voltview {

// Installs the accessibility factory for the row panels. The panels'
// constructors call it; calling it again does nothing.
void installChannelRowAccessibility();

} // namespace voltview
