use framework "Foundation"

on hostForURL(urlText)
    try
        set parsedURL to current application's NSURL's URLWithString:urlText
        set schemeValue to parsedURL's |scheme|()
        set hostValue to parsedURL's |host|()
        if schemeValue is missing value or hostValue is missing value then return ""
        set schemeText to (schemeValue as text)
        if schemeText is not "http" and schemeText is not "https" then return ""
        return hostValue as text
    on error
        return ""
    end try
end hostForURL

tell application "Google Chrome"
    try
        repeat with w in windows
            try
                repeat with t in tabs of w
                    try
                        set tabURL to URL of t
                        if tabURL is not missing value and tabURL does not start with "http://127.0.0.1:52700/" then
                            set tabHost to my hostForURL(tabURL)
                            ignoring case
                                if tabHost is "example.com" or tabHost ends with ".example.com" or tabHost is "www.example.com" or tabHost ends with ".www.example.com" then set URL of t to "http://127.0.0.1:52700/?r=creator&d=example.com&c=recording_only"
if tabHost is "x.com" or tabHost ends with ".x.com" or tabHost is "twitter.com" or tabHost ends with ".twitter.com" or tabHost is "mobile.twitter.com" or tabHost ends with ".mobile.twitter.com" or tabHost is "m.twitter.com" or tabHost ends with ".m.twitter.com" or tabHost is "t.co" or tabHost ends with ".t.co" then set URL of t to "http://127.0.0.1:52700/?r=creator&d=x.com&c=recording_only"
                            end ignoring
                        end if
                    end try
                end repeat
            end try
        end repeat
    end try
end tell