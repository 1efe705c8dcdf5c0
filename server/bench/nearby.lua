-- wrk script: the page's nearby search from the centre the seed uses.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"latitude":35.681236,"longitude":139.767125}'
