/*
 * Each call builds a new QIcon from a Qt resource path.
 */
#include "desktop/app_icons.h"

QIcon ClientIcon() { return QIcon(QStringLiteral(":/icons/org.linetransfer.Client.svg")); }

QIcon ServerIcon() { return QIcon(QStringLiteral(":/icons/org.linetransfer.Server.svg")); }
