// The boot configuration provider of namespace root\wmi: the classes
// BcdStore, BcdObject and BcdStringElement over boot configuration stores,
// which are registry hive files (read and written with libhivex).
//
// - BcdStore.OpenStore(File) -> Store (an embedded BcdStore; null when the
//   file is no hive), ReturnValue.
// - BcdStore.EnumerateObjects(Type) -> Objects (embedded BcdObjects of that
//   type, in the order of the store's Objects key), ReturnValue.
// - BcdObject (Id, StoreFilePath, Type).GetElement(Type) -> Element (an
//   embedded BcdStringElement for a string element; null when the object has
//   no such element or it is not a string), ReturnValue.
// - BcdObject.SetObjectElement(Type, Id) -> ReturnValue: sets an object
//   (format 3) or object-list (format 4, a list of one) element; the store
//   is written to a new file beside it that then replaces it.
#pragma once

#include <wmi/provider.h>

#include <memory>

namespace wmi {

std::shared_ptr<Provider> MakeBcdProvider();

} // namespace wmi
