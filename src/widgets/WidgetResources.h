#pragma once

// The widget library's pictures (antenna and LED images) are compiled into
// the static library; a static library's resources must be registered by
// hand before first use. Safe to call from any widget's constructor, any
// number of times.
void initializeWidgetResources();
