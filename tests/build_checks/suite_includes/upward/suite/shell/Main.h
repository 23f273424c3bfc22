// a shell header
#pragma once
