/*
 * Defines the pairing log category, with info as its default threshold.
 */
#include "pairing/PairingLog.h"

Q_LOGGING_CATEGORY(lcPairing, "vyre.pairing", QtInfoMsg)
