"""A stand-in Salesforce organisation (and a forward proxy) for tests and the demo, over loopback."""
