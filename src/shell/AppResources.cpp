/*
 * Registers the compiled-in Qt resources, then loads fonts and fills message boxes from them. Both
 * public helpers first go through the one-time initialisation, so callers may use them in either
 * order. A failed font load shows only in the returned count.
 */
#include "AppResources.h"

#include "core/config/Globals.h"

#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QStringList>

// Stays at global scope because Q_INIT_RESOURCE does not work inside a namespace. The explicit
// calls matter when the resources sit in a static library, where the linker may drop their
// self-registration.
static void initResourcesOnce()
{
    Q_INIT_RESOURCE(icons);
    Q_INIT_RESOURCE(splashscreen);
    Q_INIT_RESOURCE(zelStylesheet);
    Q_INIT_RESOURCE(fonts);
    Q_INIT_RESOURCE(legal);
}

void initializeApplicationResources()
{
    static bool done = false;
    if (!done) {
        done = true;
        initResourcesOnce();
    }
}

int registerResourceFonts()
{
    initializeApplicationResources();
    static const char* const fonts[] = {":/zelStylesheet/font-black",
                                        ":/zelStylesheet/font-bold",
                                        ":/zelStylesheet/font-oblique",
                                        ":/zelStylesheet/font-oblique-black",
                                        ":/zelStylesheet/font-oblique-bold",
                                        ":/zelStylesheet/font-oblique-semibold",
                                        ":/zelStylesheet/font-oblique-ultrabold",
                                        ":/zelStylesheet/font-semibold",
                                        ":/zelStylesheet/font-ultrabold",
                                        ":/zelStylesheet/font-myriad"};
    int registered = 0;
    // A font that fails to load gives -1 and is skipped; id 0 is valid, hence >= 0. With one
    // failure among the ten, the result is 9.
    for (const char* font : fonts)
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(font)) >= 0)
            ++registered;

    // The families the widgets and the style sheets ask for, onto the
    // registered Open Sans faces (family names match without regard to case).
    static const char* const substitutions[][2] = {
        {"WalkWay SemiBold", "Open Sans Semibold"},
        {"WalkWay Bold", "Open Sans Semibold"},
        {"WalkWay UltraBold", "Open Sans Extrabold"},
        {"WalkWay Black", "Open Sans Extrabold"},
        {"WalkWay Oblique", "Open Sans"},
        {"Myriad Pro", "Open Sans"},
        {"Myriad", "Open Sans"},
    };
    // Qt consults a substitution only when the requested family is missing, so an installed Myriad
    // Pro still wins.
    for (const auto& s : substitutions)
        QFont::insertSubstitution(QString::fromLatin1(s[0]), QString::fromLatin1(s[1]));
    return registered;
}

void setupMessageBox(QMessageBox& box, const QString& windowIconPath, const QString& iconPath,
                     const QString& text)
{
    // Must precede the icon loading below, since either path may point into the resources.
    initializeApplicationResources();
    box.setWindowTitle(applicationName);
    box.setWindowIcon(QIcon(windowIconPath));
    box.setIconPixmap(QPixmap(iconPath));
    box.setText(text);
}
