#pragma once
// Developer traces, one category per area. All are off by default; switch
// one on with QT_LOGGING_RULES, e.g.
//   QT_LOGGING_RULES="quorvel.link.wire.debug=true" build/bin/quorvel
// qCDebug(lcLink) builds no text while its category is off. What the user
// must see goes to the message log, never here.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcCore)
Q_DECLARE_LOGGING_CATEGORY(lcLink)
// Every frame sent and received, in hex: a wire trace a user can capture.
Q_DECLARE_LOGGING_CATEGORY(lcWire)
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcNodeConfig)
Q_DECLARE_LOGGING_CATEGORY(lcMeasure)
