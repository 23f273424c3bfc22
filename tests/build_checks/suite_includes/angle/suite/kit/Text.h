// a kit header
#pragma once
