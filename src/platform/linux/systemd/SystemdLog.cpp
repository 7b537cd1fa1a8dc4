#include "platform/linux/systemd/SystemdLog.h"

Q_LOGGING_CATEGORY(lcSystemd, "vyre.systemd", QtInfoMsg)
