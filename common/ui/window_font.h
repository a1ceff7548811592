#pragma once
// The font both windows are drawn in: Tahoma of pixel size 11. Where the system has no
// Tahoma, the metric-compatible one of Debian's fonts-wine is loaded, once; where that is
// missing too, the closest sans-serif font of the same pixel size stands in, without a
// word. Behind it stand Noto Sans CJK, in the forms of the default locale's language, and
// Noto Color Emoji, for what Tahoma does not cover. Window thread only.
#include <QFont>

[[nodiscard]] QFont WindowFont();
