#pragma once

class QString;
class QMessageBox;

// The resources compiled into the program (artwork, fonts, legal text) live
// in the shell library; this makes sure they are registered.
void initializeApplicationResources();

// Registers the ten resource fonts with the application font database, in
// start-up order, and maps the font families that the program's widgets and
// style sheets name onto them. Returns how many fonts were registered.
int registerResourceFonts();

// A start-up or notice box: no parent, the application name as title, the
// given window icon and icon picture, the text.
void setupMessageBox(QMessageBox& box, const QString& windowIconPath, const QString& iconPath,
                     const QString& text);
