#include "WidgetResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void registerWidgetResources()
{
    Q_INIT_RESOURCE(linkreliabilitywidget);
    Q_INIT_RESOURCE(zelled);
}

void initializeWidgetResources()
{
    static const bool registered = (registerWidgetResources(), true);
    Q_UNUSED(registered);
}
