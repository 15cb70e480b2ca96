"""The REST Limits resource (GET /services/data/vXX.X/limits/) of the stand-in org: each limit's
Max and Remaining, in the shape Salesforce answers with since API 29.0 (numbers, names in
alphabetical order, the connected apps' shares of DailyApiRequests nested under it):
    https://developer.salesforce.com/docs/atlas.en-us.api_rest.meta/api_rest/resources_limits.htm
    https://developer.salesforce.com/docs/atlas.en-us.api_rest.meta/api_rest/dome_limits.htm

DailyApiRequests follows the org's API use (used of limit); the other limits are those of a
Developer Edition org at rest.
"""

# (Max, Remaining) of the limits that do not move in the stand-in.
STEADY = {
    "ConcurrentAsyncGetReportInstances": (200, 200),
    "ConcurrentSyncReportRuns": (20, 20),
    "DailyAsyncApexExecutions": (250000, 250000),
    "DailyBulkApiBatches": (15000, 15000),
    "DailyBulkV2QueryJobs": (10000, 10000),
    "DailyWorkflowEmails": (1890, 1890),
    "DataStorageMB": (5, 3),
    "FileStorageMB": (20, 18),
    "HourlyDashboardRefreshes": (200, 200),
    "HourlySyncReportRuns": (500, 500),
    "MassEmail": (10, 10),
    "SingleEmail": (15, 15),
}
# Connected apps with a share of the daily API requests: none is capped, as in a new org.
APPS = ("Salesforce Mobile Dashboards", "Salesforce for Outlook", "Workbench")


def body(used, limit):
    """The Limits answer (a dict) for an org that has used `used` of its `limit` daily API requests."""
    limits = {name: {"Max": top, "Remaining": left} for name, (top, left) in STEADY.items()}
    daily = {"Max": limit, "Remaining": max(0, limit - used)}
    for app in APPS:
        daily[app] = {"Max": 0, "Remaining": 0}
    limits["DailyApiRequests"] = daily
    return dict(sorted(limits.items()))
