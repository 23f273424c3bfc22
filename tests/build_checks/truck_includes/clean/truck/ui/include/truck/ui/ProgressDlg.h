// A window of the floor above the link.
#pragma once
int Show();
