# The crawl of bench/crawl done by Scrapy: the same sites, the same depth, the same requests in
# flight, per host and in all, the same time-out, robots.txt not read (nor by qelvo-cli). Breadth
# first, as qelvo-cli reads. Writes the pages it read and the addresses it found to `out` (JSON).
import json
import re

import scrapy

ADDRESS = re.compile(rb"[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}")


class CrawlBench(scrapy.Spider):
    name = "crawlbench"
    custom_settings = {
        "DEPTH_LIMIT": 3,
        "CONCURRENT_REQUESTS": 64,
        "CONCURRENT_REQUESTS_PER_DOMAIN": 2,
        "DOWNLOAD_TIMEOUT": 10,
        "ROBOTSTXT_OBEY": False,
        "DEPTH_PRIORITY": 1,
        "SCHEDULER_DISK_QUEUE": "scrapy.squeues.PickleFifoDiskQueue",
        "SCHEDULER_MEMORY_QUEUE": "scrapy.squeues.FifoMemoryQueue",
        "LOG_LEVEL": "WARNING",
        "TELNETCONSOLE_ENABLED": False,
    }

    def __init__(self, sites=None, out=None, *args, **kwargs):
        super().__init__(*args, **kwargs)
        with open(sites, encoding="utf-8") as f:
            self.start_urls = [line.strip() for line in f if line.strip()]
        self.out = out
        self.pages = []
        self.addresses = set()

    def start_requests(self):
        # Filtered as any other request, so that a link back to the home page asks it no second time.
        for url in self.start_urls:
            yield scrapy.Request(url, callback=self.parse)

    def parse(self, response):
        self.pages.append(response.url)
        self.addresses.update(m.decode("ascii") for m in ADDRESS.findall(response.body))
        for href in response.css("a::attr(href)").getall():
            yield response.follow(href, callback=self.parse)

    def closed(self, reason):
        with open(self.out, "w", encoding="utf-8") as f:
            json.dump({"pages": self.pages, "addresses": sorted(self.addresses)}, f)
