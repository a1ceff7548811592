#include "app_icons.h"

QIcon ClientIcon() { return QIcon(QStringLiteral(":/icons/xfer-client.svg")); }

QIcon ServerIcon() { return QIcon(QStringLiteral(":/icons/xfer-server.svg")); }
