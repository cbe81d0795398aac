#pragma once
// Whether a full-screen application (a game, a video) is in front of everything: the page and the
// on-screen displays need not draw while one is.

namespace Osd {

// True when the window in front belongs to another program and covers the whole of the monitor
// it lies on. Our own windows, the desktop and its panels never count.
bool IsOtherAppFullscreen();

}  // namespace Osd
