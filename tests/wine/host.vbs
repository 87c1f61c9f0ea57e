' A script host of the driver: CreateObject by ProgID, properties, methods, out parameters and
' the errors as scripts see them. Expected texts come from a UTF-16 file (the console and the
' script's own code page cannot carry Cyrillic). Exits with the number of failed checks.
Option Explicit
Dim fso, texts, failures, obj, v, i, a(9), rec, values, c
Set fso = CreateObject("Scripting.FileSystemObject")
Set texts = CreateObject("Scripting.Dictionary")
failures = 0

Sub LoadTexts(path)
  Dim f, line, p
  Set f = fso.OpenTextFile(path, 1, False, -1)
  Do While Not f.AtEndOfStream
    line = f.ReadLine
    p = InStr(line, "=")
    If p > 0 Then texts.Add Left(line, p - 1), Mid(line, p + 1)
  Loop
  f.Close
End Sub

Sub Check(ok, what)
  If Not ok Then
    failures = failures + 1
    WScript.Echo "FAILED: " & what
  End If
End Sub

Sub CheckError(number, key, what)
  Check Err.Number = number, what & ": Err.Number " & Hex(Err.Number)
  Check Err.Description = texts(key), what & ": Err.Description"
  Err.Clear
End Sub

LoadTexts WScript.Arguments(0)
Set obj = CreateObject("VNKM.VNKM80")

' Every property put and get.
obj.Model = 3 : Check obj.Model = 3, "Model"
obj.Model = 0
obj.PortNumber = 1001 : Check obj.PortNumber = 1001, "PortNumber"
obj.DeviceNumber = 7 : Check obj.DeviceNumber = 7, "DeviceNumber"
v = obj.BaudRate : obj.BaudRate = v : Check obj.BaudRate = v, "BaudRate"
Check obj.DeviceEnabled = False, "DeviceEnabled"
obj.DeviceEnabled = False
Check obj.DeviceDescription = "CAS-LP v.1.5 (RS-232)", "DeviceDescription"
Check obj.Weight = 0 And obj.UnitPrice = 0 And obj.TotalPrice = 0, "Weight, UnitPrice, TotalPrice"
Check obj.Version = "8.0.0.1", "Version " & obj.Version
obj.ScaleAddress = "192.168.1.10:5001" : Check obj.ScaleAddress = "192.168.1.10:5001", "ScaleAddress"
Check obj.SalesQuantity = 0, "SalesQuantity"
obj.Day = 15 : obj.Month = 6 : obj.Year = 2024 : obj.Hour = 10 : obj.Minute = 30 : obj.Second = 5
obj.FirstRecord = 2 : Check obj.FirstRecord = 2, "FirstRecord"
obj.LastRecord = 9 : Check obj.LastRecord = 9, "LastRecord"
obj.ClearScale = True : Check obj.ClearScale = True, "ClearScale"
obj.PLU = 123 : Check obj.PLU = 123, "PLU"
obj.LabelFont = 4 : Check obj.LabelFont = 4, "LabelFont"
obj.MessageNumber = 2
obj.MessageData(1) = "Line one"
obj.SpecialOfferName = texts("OfferName") : Check obj.SpecialOfferName = texts("OfferName"), "SpecialOfferName"
rec = obj.WareRec
Check VarType(rec) = vbArray + vbByte, "WareRec type " & VarType(rec)
obj.PLU = 1
obj.WareRec = rec : Check obj.PLU = 123, "WareRec put back"

On Error Resume Next
' A WareRec that is not a byte array.
obj.WareRec = "text"
CheckError &H8000FFFF, "BadFormat", "WareRec string"
Check obj.PLU = 123, "PLU kept"

' Every method while off: error 11, and the out parameter is the script's variable.
v = "old" : obj.ReadWeight v : CheckError &H8004100B, "NotEnabled", "ReadWeight"
Check VarType(v) = vbLong And v = 0, "ReadWeight out"
v = 9 : obj.ReadWare v : CheckError &H8004100B, "NotEnabled", "ReadWare"
obj.WriteWare v : CheckError &H8004100B, "NotEnabled", "WriteWare"
obj.WriteMessage v : CheckError &H8004100B, "NotEnabled", "WriteMessage"
For i = 0 To 9 : a(i) = 5 : Next
obj.GetDeviceMetrics a(0), a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9)
CheckError &H8004100B, "NotEnabled", "GetDeviceMetrics"
Check a(0) = 0 And a(7) = 0 And a(8) = "" And a(9) = 0, "GetDeviceMetrics out"
obj.ReadGrandTotal v : CheckError &H8004100B, "NotEnabled", "ReadGrandTotal"
obj.ClearAllTotal v : CheckError &H8004100B, "NotEnabled", "ClearAllTotal"
obj.InitTransmission v : CheckError &H8004100B, "NotEnabled", "InitTransmission"
obj.ClearPLU v : CheckError &H8004100B, "NotEnabled", "ClearPLU"
obj.SetDate v : CheckError &H8004100B, "NotEnabled", "SetDate"
obj.SetTime v : CheckError &H8004100B, "NotEnabled", "SetTime"
obj.BeginReport : CheckError &H8004100B, "NotEnabled", "BeginReport"
obj.EndReport : CheckError &H8004100B, "NotEnabled", "EndReport"
obj.BeginAdd : CheckError &H8004100B, "NotEnabled", "BeginAdd"
obj.EndAdd : CheckError &H8004100B, "NotEnabled", "EndAdd"
obj.ClearPLUTotal v : CheckError &H8004100B, "NotEnabled", "ClearPLUTotal"
obj.ClearOutput : CheckError &H8004100B, "NotEnabled", "ClearOutput"
obj.GetStatus v : CheckError &H8004100B, "NotEnabled", "GetStatus"
obj.WriteSpecialOffer v : CheckError &H8004100B, "NotEnabled", "WriteSpecialOffer"
v = 7 : obj.SpecialOfferStart v : Check Err.Number = 0 And v = 0, "SpecialOfferStart " & Hex(Err.Number)
v = 7 : obj.SpecialOfferStop v : Check Err.Number = 0 And v = 0, "SpecialOfferStop " & Hex(Err.Number)
Err.Clear
obj.SetEventSink 1, 2 : Check Err.Number = 0, "SetEventSink"

' What scripts hand to Integer properties: currency, dates, numeric texts, doubles and decimals,
' converted as automation converts them (halves to the even neighbour); what does not fit or is
' no number is an error and leaves the property as it was.
Err.Clear
obj.FirstRecord = CCur(5) : Check Err.Number = 0 And obj.FirstRecord = 5, "FirstRecord = CCur(5) " & Hex(Err.Number)
obj.FirstRecord = CCur(2.5) : Check obj.FirstRecord = 2, "FirstRecord = CCur(2.5)"
obj.FirstRecord = CCur(3.5) : Check obj.FirstRecord = 4, "FirstRecord = CCur(3.5)"
obj.DeviceNumber = CDate(3) : Check Err.Number = 0 And obj.DeviceNumber = 3, "DeviceNumber = CDate(3) " & Hex(Err.Number)
obj.LastRecord = "&H10" : Check Err.Number = 0 And obj.LastRecord = 16, "LastRecord = &H10 text " & Hex(Err.Number)
obj.LastRecord = " 12 " : Check obj.LastRecord = 12, "LastRecord = text with blanks"
obj.FirstRecord = 5.0 : Check Err.Number = 0 And obj.FirstRecord = 5, "FirstRecord = 5.0 " & Hex(Err.Number)
obj.PortNumber = CCur(1002) : Check Err.Number = 0 And obj.PortNumber = 1002, "PortNumber = CCur(1002) " & Hex(Err.Number)
obj.PortNumber = 1001
' Decimals come from a test server (Wine's engine has no CDec). Each case: the argument of
' Decimal, then the value read back, or Null where the Decimal is out of range (refused with
' DISP_E_OVERFLOW, which Wine's engine reports as its error 6).
Set values = CreateObject("VNKMTest.Values")
Check Err.Number = 0, "CreateObject VNKMTest.Values " & Hex(Err.Number) & " " & Err.Description
For Each c In Array(Array(7, 7), Array(2147483647, 2147483647), Array(-2147483648, -2147483648), _
    Array("-7.5", -8), Array(2147483648, Null), Array("2147483647.6", Null), Array(-2147483649, Null))
  Err.Clear
  v = values.Decimal(c(0))
  Check Err.Number = 0 And VarType(v) = 14, "Decimal(" & c(0) & ") " & Hex(Err.Number) & " type " & VarType(v)
  obj.FirstRecord = 8
  obj.FirstRecord = v
  If IsNull(c(1)) Then
    Check Err.Number = 6 Or Err.Number = &H8002000A, "FirstRecord = Decimal(" & c(0) & "): Err.Number " & Hex(Err.Number)
    Err.Clear
    Check obj.FirstRecord = 8, "FirstRecord kept after Decimal(" & c(0) & ")"
  Else
    Check Err.Number = 0 And obj.FirstRecord = c(1), "FirstRecord = Decimal(" & c(0) & ") " & Hex(Err.Number)
  End If
Next
Err.Clear
obj.DeviceNumber = values.Decimal(7) : Check Err.Number = 0 And obj.DeviceNumber = 7, "DeviceNumber = Decimal(7) " & Hex(Err.Number)
Set values = Nothing
obj.FirstRecord = 8
obj.FirstRecord = 3E10
Check Err.Number = 6 Or Err.Number = &H8002000A, "FirstRecord = 3E10: Err.Number " & Hex(Err.Number)
Err.Clear
obj.FirstRecord = "five"
Check Err.Number = 13 Or Err.Number = &H80020005, "FirstRecord = five: Err.Number " & Hex(Err.Number)
Err.Clear
Check obj.FirstRecord = 8, "FirstRecord kept after refused values"
v = CCur(9) : obj.ReadWeight v : Err.Clear
Check VarType(v) = vbLong And v = 0, "ReadWeight into a currency variable"

' A serial model on a port that does not exist.
obj.PortNumber = 1119
obj.DeviceEnabled = True
Check Err.Number = &H80041003, "DeviceEnabled on: " & Hex(Err.Number)
Check Left(Err.Description, Len(texts("PortHead"))) = texts("PortHead") And Right(Err.Description, 1) = ")" _
  And Len(Err.Description) > Len(texts("PortHead")) + 1, "DeviceEnabled on: description"
Err.Clear

' A port that exists: switched on here, switched off by the release.
obj.PortNumber = CLng(WScript.Arguments(1))
obj.DeviceEnabled = True
Check Err.Number = 0 And obj.DeviceEnabled = True, "DeviceEnabled on real port " & Hex(Err.Number) & " " & Err.Description
Err.Clear
Set obj = Nothing
Set obj = CreateObject("VNKM.VNKM80")
obj.PortNumber = CLng(WScript.Arguments(1))
obj.DeviceEnabled = True
Check Err.Number = 0, "port free after release " & Hex(Err.Number)
Set obj = Nothing

' A script error ends cscript without a code of its own: the caller looks for this line.
WScript.Echo "host.vbs: done, " & failures & " failed"
WScript.Quit failures
