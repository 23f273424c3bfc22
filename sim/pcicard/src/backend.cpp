// The card behind the framework's PCI bus.
#include "pcicard/card.h"

namespace pcicard {

namespace {

// The pointer is the context that backend() stores, the card itself, so the callbacks below work
// only on a table filled by it.
Card* card_of(void* c) { return static_cast<Card*>(c); }

UCHAR do_read8(void* c, int range, ULONG offset) { return card_of(c)->read8(range, offset); }
void do_write8(void* c, int range, ULONG offset, UCHAR v) { card_of(c)->write8(range, offset, v); }
ULONG do_read32(void* c, int range, ULONG offset) { return card_of(c)->read32(range, offset); }
void do_write32(void* c, int range, ULONG offset, ULONG v) { card_of(c)->write32(range, offset, v); }
BOOLEAN do_line(void* c) { return card_of(c)->line() ? TRUE : FALSE; }

} // namespace

KMDF_PCI_BACKEND* Card::backend()
{
    // The context doubles as the mark that the table is filled: later calls return the same table
    // and leave the listener alone.
    if (!backend_.context) {
        backend_.context = this;
        backend_.bus_number = options().bus_number;
        backend_.slot = options().slot;
        backend_.range_count = 2;
        backend_.range_length[0] = bar_length(0);
        backend_.range_length[1] = bar_length(1);
        backend_.read8 = do_read8;
        backend_.write8 = do_write8;
        backend_.read32 = do_read32;
        backend_.write32 = do_write32;
        backend_.line = do_line;
        KMDF_PCI_BACKEND* b = &backend_;
        // Takes the place of a listener set earlier. The pointer stays good because a Card can be
        // neither copied nor moved.
        set_line_listener([b] { KmdfPciLineChanged(b); });
    }
    return &backend_;
}

} // namespace pcicard
