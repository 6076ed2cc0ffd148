#pragma once

#include <QByteArray>
#include <QString>

class AtCommandDescription;

// How the node settings tab turns a value typed (or a catalogue default) into
// the parameter bytes of an AT command, and an answer back into the text it
// shows. Pure functions: the tab, its tests and anything else that writes AT
// parameters share them.

// "NI" and "DN" take text: their Latin-1 bytes as they are. Every other
// command takes a hexadecimal number: a "0" goes in front of an odd number of
// characters, characters that are not hexadecimal digits are skipped, and the
// pairs are read from the end ("7" -> 07, "123" -> 01 23). An empty text gives
// no bytes, which makes the command a query.
QByteArray encodeParameterValue(const QString& mnemonic, const QString& text);

// As above, and a number goes out as the fewest bytes that hold it, at least
// one ("003C" -> 3C, "0" -> 00): how a module takes a value wider than its
// parameter is not ours to guess. Other hexadecimal values (keys, choices)
// keep every byte typed.
QByteArray encodeParameterValue(const AtCommandDescription& description, const QString& text);

// The text shown for an answer's parameterText (the bytes for "NI", the value
// in lower-case hexadecimal otherwise): cut at its first NUL byte, read as
// Latin-1. Values come as wide as the module sent them (zero-padded in API
// mode); nothing is trimmed.
QString decodeParameterValue(const QByteArray& parameterText);
