/* What the framework needs of a PCI card: where it sits (bus and slot), its
   memory ranges with 8- and 32-bit accesses, and its interrupt line. A
   simulated card (sim/pcicard) implements it; the host adds one device per
   card. The card calls KmdfPciLineChanged whenever its interrupt line may
   have changed (after an access or when something arrives). */
#ifndef KMDF_PCI_BACKEND_H
#define KMDF_PCI_BACKEND_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KMDF_PCI_MAX_RANGES 6

typedef struct KMDF_PCI_BACKEND {
    void *context;
    ULONG bus_number;
    ULONG slot; /* device number on the bus */
    int range_count; /* memory ranges (base address registers) */
    ULONG range_length[KMDF_PCI_MAX_RANGES];
    UCHAR (*read8)(void *context, int range, ULONG offset);
    void (*write8)(void *context, int range, ULONG offset, UCHAR value);
    ULONG (*read32)(void *context, int range, ULONG offset);
    void (*write32)(void *context, int range, ULONG offset, ULONG value);
    BOOLEAN (*line)(void *context); /* the level-triggered interrupt line */
    void *framework; /* the framework's own */
} KMDF_PCI_BACKEND;

/* The card's interrupt line may have changed; any thread, no locks held. */
void KmdfPciLineChanged(const KMDF_PCI_BACKEND *card);

#ifdef __cplusplus
}
#endif

#endif
