#!/usr/bin/env python3
"""Prints the Authorization header botocore gives the fixed requests of sigv4_test.cpp.

Run it to check or renew the expected values there: python3 botocore_signatures.py
"""
import datetime
from unittest import mock

from botocore.auth import S3SigV4Auth, SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.config import Config
from botocore.credentials import Credentials

CREDS = Credentials("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY")
WHEN = datetime.datetime(2026, 12, 15, 10, 10, 10)
FORM = "application/x-www-form-urlencoded; charset=utf-8"

CASES = [
    ("ec2", "us-west-2", "POST", "https://ec2.us-west-2.amazonaws.com/",
     "Action=DescribeRegions&Version=2016-11-15", {"Content-Type": FORM}),
    ("ec2", "eu-central-1", "POST", "https://ec2.eu-central-1.amazonaws.com/",
     "Action=DescribeInstances&Version=2016-11-15&InstanceId.1=i-0123456789abcdef0", {"Content-Type": FORM}),
    ("iam", "us-east-1", "POST", "https://iam.amazonaws.com/",
     "Action=CreateRole&Version=2010-05-08&RoleName=vmimport-1&AssumeRolePolicyDocument=%7B%22a%22%3A1%7D",
     {"Content-Type": FORM}),
    ("s3", "eu-central-1", "GET", "https://images-1.s3.eu-central-1.amazonaws.com/?list-type=2&prefix=exports%2Fa%20b",
     "", {}),
    ("s3", "us-east-1", "PUT", "https://images-1.s3.us-east-1.amazonaws.com/dir/disk%201.vhd",
     "0123456789", {"Content-MD5": "eB5eJF1ptWaXm4bijSPyxw==", "Content-Type": "application/octet-stream"}),
    ("s3", "us-east-1", "GET", "https://images-1.s3.us-east-1.amazonaws.com/disk.vhd",
     "", {"Range": "bytes=512-1023"}),
]


def main():
    for service, region, method, url, body, headers in CASES:
        request = AWSRequest(method=method, url=url, data=body, headers=dict(headers))
        if service == "s3":
            request.context["client_config"] = Config(s3={"payload_signing_enabled": False})
            auth = S3SigV4Auth(CREDS, service, region)
        else:
            auth = SigV4Auth(CREDS, service, region)
        with mock.patch("botocore.auth.get_current_datetime", return_value=WHEN):
            auth.add_auth(request)
        print(request.headers["Authorization"], request.headers.get("X-Amz-Content-SHA256", ""))


if __name__ == "__main__":
    main()
