// The conversion job's cloud ends: the page blobs of an Azure storage account
// (kinds 9 and 10) and the S3 objects of an AWS bucket (kinds 11 and 12) as
// endpoints, and the AWS converter's operations behind the export and import
// steps. A program that offers the cloud platforms calls this once, beside
// RegisterPlatformConversions, before its first job; it is idempotent.
#pragma once

void RegisterCloudConversions();
