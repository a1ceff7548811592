#pragma once
// The application icons of Client and Server, the same pictures the desktop's menus show,
// compiled into every program that links app_icons. They are SVGs: drawing them needs Qt's
// SVG icon engine plugin at run time. Call only after the application object exists.
#include <QIcon>

[[nodiscard]] QIcon ClientIcon();
[[nodiscard]] QIcon ServerIcon();
