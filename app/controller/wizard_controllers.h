// Which controller runs each wizard page, and which pages the application
// makes itself: the sheet learns both before its first use.
#pragma once

// Tells the sheet the controller of every page (before its first use).
void RegisterWizardControllers();
