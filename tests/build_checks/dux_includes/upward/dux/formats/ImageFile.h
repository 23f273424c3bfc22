// An image format.
#pragma once
