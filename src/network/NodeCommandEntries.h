#pragma once

class atCommandList;

// A command entry that a node class adds to its firmware's catalogue when
// the description file lacks it.
struct NodeCommandEntry {
    const char* mnemonic;
    const char* name;
    const char* description;
    const char* range;
    const char* expression; // validator pattern; empty accepts only the empty text
    const char* defaultValue;
    const char* category;
    bool notSettable;
    bool notReadable;
};

// Adds, in order, every entry whose mnemonic the catalogue lacks. Nothing
// happens without a catalogue.
void offerNodeCommands(atCommandList* list, const NodeCommandEntry* entries, int count);

template <int N> void offerNodeCommands(atCommandList* list, const NodeCommandEntry (&entries)[N])
{
    offerNodeCommands(list, entries, N);
}

// Entries shared by several node classes.
namespace NodeCommands
{
extern const NodeCommandEntry base[8];
extern const NodeCommandEntry zigbee[5];
extern const NodeCommandEntry endDevice[2];
extern const NodeCommandEntry xbee868[9];
extern const NodeCommandEntry xbee900[7];
} // namespace NodeCommands
