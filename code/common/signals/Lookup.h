#pragma once
// Lookups in the ordered vectors of the signal model (lists of a message,
// signals of a list): by exact name, by identity, by position.

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

namespace tarnix::signals::lookup {

template <class T> int positionByName(const std::vector<boost::shared_ptr<T>>& items, const std::string& name)
{
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i]->getName() == name)
            return static_cast<int>(i);
    return -1;
}

template <class T> int positionOf(const std::vector<boost::shared_ptr<T>>& items, const boost::shared_ptr<T>& item)
{
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == item)
            return static_cast<int>(i);
    return -1;
}

// Sets out to the item at position (when there is one); false otherwise.
template <class T> bool at(const std::vector<boost::shared_ptr<T>>& items, int position, boost::shared_ptr<T>* out)
{
    if (position < 0 || static_cast<size_t>(position) >= items.size())
        return false;
    *out = items[position];
    return true;
}

} // namespace tarnix::signals::lookup
