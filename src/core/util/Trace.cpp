/*
 * Defines the logging categories; the QtWarningMsg threshold keeps their debug and info output off
 * by default, while warnings and worse get through.
 */
#include "core/util/Trace.h"

Q_LOGGING_CATEGORY(lcCore, "quorvel.core", QtWarningMsg)
Q_LOGGING_CATEGORY(lcLink, "quorvel.link", QtWarningMsg)
Q_LOGGING_CATEGORY(lcWire, "quorvel.link.wire", QtWarningMsg)
Q_LOGGING_CATEGORY(lcNetwork, "quorvel.network", QtWarningMsg)
Q_LOGGING_CATEGORY(lcApp, "quorvel.app", QtWarningMsg)
Q_LOGGING_CATEGORY(lcNodeConfig, "quorvel.nodeconfig", QtWarningMsg)
Q_LOGGING_CATEGORY(lcMeasure, "quorvel.measure", QtWarningMsg)
