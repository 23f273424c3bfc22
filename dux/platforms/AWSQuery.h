// Helpers of the AWS session's sources: the phrase texts and the item lists of EC2 results.
#pragma once
#include "dux/kit/ConverterKit.h"
#include "dux/texts/LanguageManager.h"

#include "aws/xml.h"

#include <string>
#include <vector>

namespace aws {
class S3Client;
}

namespace awsquery {

// Deletes every object of the bucket, every page of the listing, then the bucket; the first
// failing request ends it with its message in lastError and one line "ERROR: <owner>::
// deleteBucket: ... is fail - ..." logged.
bool DeleteBucketWithObjects(aws::S3Client& s3, const std::string& bucket, const char* owner, std::string& lastError);

inline std::string PhraseText(const char* id) { return VMConverter::ToUtf8(Phrase(id)); }

// The <item> children of a result's set element; none when the set is absent.
inline std::vector<const aws::XmlElement*> ItemsOf(const aws::XmlElement* set)
{
    return set ? set->all("item") : std::vector<const aws::XmlElement*>{};
}

// A decimal number as the services send it; 0 for an empty or malformed text.
inline int ParseDecimal(const std::string& text)
{
    try {
        return std::stoi(text);
    } catch (...) {
        return 0;
    }
}

} // namespace awsquery
