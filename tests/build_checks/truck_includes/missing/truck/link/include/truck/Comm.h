// The link's public header.
#pragma once
int Send();
